// Private to src/mesh: the lines of a text mesh file (STL text, OBJ), read in
// large blocks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/byte_reader.h"

namespace plyframe {

// Longest line a text reader takes, bytes: nothing in a mesh line needs more,
// and a file without line feeds must not grow one string without bound.
inline constexpr size_t kMaxTextLineBytes = size_t{64} << 20;

// Bytes per read for the rest of the file r stands in: what is left and one
// more (so that a small file is one short read), from 64 KiB to 1 MiB.
inline size_t TextBlockBytes(const ByteReader& r) {
  constexpr uint64_t kMin = uint64_t{64} << 10, kMax = uint64_t{1} << 20;
  const uint64_t size = r.FileSize();
  const uint64_t left = size > r.Offset() ? size - r.Offset() : kMax;
  return static_cast<size_t>(std::clamp<uint64_t>(left + 1, kMin, kMax));
}

enum class LinesEnd : uint8_t {
  End,      // the data ended (the last line, when it has no line feed, is in *rest)
  Stopped,  // line returned false
  TooLong,  // a line longer than kMaxTextLineBytes
};

// Calls line(text) for every line ended by a line feed (text without it), from
// where r stands to the end of the data, until line returns false.  A line
// split across blocks is carried in *rest, a reused string.
template <class F>
LinesEnd ForEachLine(ByteReader& r, std::string* rest, F&& line) {
  std::string block(TextBlockBytes(r), '\0');
  std::string& carry = *rest;
  carry.clear();
  for (;;) {
    const size_t got = r.Read(block.data(), block.size());
    if (got == 0) return LinesEnd::End;
    const std::string_view data(block.data(), got);
    size_t pos = 0;
    while (pos < data.size()) {
      const void* nl = std::memchr(data.data() + pos, '\n', data.size() - pos);
      if (!nl) {
        carry.append(data.data() + pos, data.size() - pos);
        if (carry.size() > kMaxTextLineBytes) return LinesEnd::TooLong;
        break;
      }
      const size_t end = static_cast<const char*>(nl) - data.data();
      bool more;
      if (!carry.empty()) {
        carry.append(data.data() + pos, end - pos);
        if (carry.size() > kMaxTextLineBytes) return LinesEnd::TooLong;
        more = line(std::string_view(carry));
        carry.clear();
      } else {
        more = line(data.substr(pos, end - pos));
      }
      if (!more) return LinesEnd::Stopped;
      pos = end + 1;
    }
    if (got < block.size()) return LinesEnd::End;  // a short read: the file's end
  }
}

}  // namespace plyframe
