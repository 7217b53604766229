// Log message building: every line must stay one JSON object in valid UTF-8
// without raw control characters or unescaped quotes in its message.
#include <string>

#include "log/log_internal.h"
#include "log/utf8.h"
#include "plyframe/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plyframe;
  std::string a(reinterpret_cast<const char*>(data), size / 2);
  std::string b(reinterpret_cast<const char*>(data) + size / 2, size - size / 2);
  std::string cleaned = CleanMessage(a);
  // Valid UTF-8 passes the sanitiser unchanged, and so does a cleaned message.
  if (ValidUtf8(cleaned) != cleaned) __builtin_trap();
  for (size_t i = 0; i < cleaned.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(cleaned[i]);
    if (c < 0x20 || c == '"') __builtin_trap();
    if (c == '\\') {
      if (i + 1 >= cleaned.size()) __builtin_trap();
      char n = cleaned[++i];
      if (n == 'u') i += 4;
      else if (n != '\\' && n != 't' && n != 'b' && n != 'f' && n != 'n' && n != 'r') __builtin_trap();
    }
  }
  Log.Add("Fuzz", 1, a, static_cast<int>(size), b, std::vector<std::string>{a, b});
  if (Log.logs.size() > 101) __builtin_trap();
  return 0;
}
