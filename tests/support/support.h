// Helpers shared by the tests: temporary directories, running the binary,
// decoding PNG images and reading ZIP archives back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plyframe::test {

// A fresh directory under the system's temporary directory, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Changes the working directory for the object's lifetime.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir);
  ~ScopedCwd();

 private:
  std::filesystem::path old_;
};

std::string ReadFile(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const std::string& bytes);

struct RunResult {
  int status = -1;       // exit status, or -1 when the process did not exit normally
  int signal = 0;        // the signal that ended the process, if one did
  std::string stdout_;
  std::string stderr_;
};
// Runs the built plyframe binary with args in directory cwd.  inChild, when
// set, runs in the child process right before the binary starts (after the
// working directory and the output files are set up), e.g. to set a resource
// limit; the child ends with status 127 when it returns false.
RunResult RunPlyframe(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                      const std::function<bool()>& inChild = {});
// The same, started in the background: its standard output and error go to
// files in logDir (which may be cwd), named after the process.  WaitPlyframe
// waits for it and reads them back (and removes them).
struct Started {
  int pid = -1;
  std::filesystem::path out, err;
};
Started StartPlyframe(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                      const std::filesystem::path& logDir, const std::function<bool()>& inChild = {});
RunResult WaitPlyframe(const Started& started);
// Path of the built binary and of the source tree.
std::string BinaryPath();
std::filesystem::path SourceDir();

// A decoded 8-bit RGB(A) image: pixels as RGBA rows.
struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  uint8_t at(uint32_t x, uint32_t y, int c) const { return rgba[(size_t(y) * width + x) * 4 + c]; }
};
// Decodes PNG bytes with libspng; false when they are no valid PNG.
bool DecodePng(const std::string& bytes, Image* out, std::string* err = nullptr);
// Writes an RGBA image as PNG (libspng), for masks and fixtures.
std::string EncodePngRGBA(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba,
                          int colorType = 6);

struct ZipEntry {
  std::string name;
  uint16_t method = 0;   // 8 = Deflate
  uint32_t crc = 0;
  uint64_t size = 0;
  int64_t mtime = 0;     // seconds since the epoch, as the archive stores it
  uint32_t external_attributes = 0;
  std::string bytes;     // decompressed content
};
// Reads every entry of a ZIP archive (libzip); false when it cannot be opened.
bool ReadZip(const std::filesystem::path& p, std::vector<ZipEntry>* out, std::string* err = nullptr);

// One entry as its local header records it, read from the archive's bytes
// without a ZIP library (classic headers only, no Zip64).
struct LocalEntry {
  std::string name;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compSize = 0, size = 0;
  std::string data;  // the compSize bytes after the header
};
// The local entries from the start of an archive up to its central
// directory; false with *err set on a malformed header.
bool ReadLocalEntries(const std::string& archive, std::vector<LocalEntry>* out, std::string* err);
// When data is a Deflate stream made only of stored blocks (the last one
// final, nothing after it), their content; otherwise nullopt.
std::optional<std::string> StoredBlocksContent(const std::string& data);

// One conversion through the binary: the input written as dir/name, the
// binary run in dir with "-f name" and args, and the archive read back.
struct Converted {
  RunResult run;
  std::vector<ZipEntry> entries;
  bool zipOk = false;
};
Converted ConvertBytes(const TempDir& dir, const std::string& name, const std::string& bytes,
                       std::vector<std::string> args = {});
// The entry of that name, or null.
const ZipEntry* FindEntry(const std::vector<ZipEntry>& entries, const std::string& name);

// The records the process-wide memory log has stored, for tests that look
// for their own: Clear first (it also forgets the duplicate run), then With
// or Count.
struct LogCapture {
  static void Clear();
  // Stored records containing text, oldest first.
  static std::vector<std::string> With(std::string_view text);
  static int Count(std::string_view text) { return static_cast<int>(With(text).size()); }
};

}  // namespace plyframe::test
