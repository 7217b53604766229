/*
 * Backs the end-to-end tests: it writes an input, runs the built binary as a child process and
 * reads its output, archive and images back into memory. ConvertBytes chains these steps, going
 * through RunPlyframe, which starts the child and waits for it, to ReadZip, whose entry bytes then
 * go to DecodePng. Running and waiting are split so that a test can act while the child works; the
 * Started value carries the pid and log paths between the two halves. A second, library-free ZIP
 * and Deflate reader checks the raw layout of an archive.
 */
#include "support/support.h"

#include "plyframe/log.h"

#include <spng.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace plyframe::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "plyframe-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable buffer, and path_ is taken
  // only after the call.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}
TempDir::~TempDir() {
  std::error_code ec;
  // Removing entries needs write permission on the directory, so the owner's rights come back
  // first in case a test took them away. The error_code overloads keep the destructor from
  // throwing on file system errors.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

ScopedCwd::ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  fs::current_path(old_, ec);
}

// A file that cannot be opened reads as an empty string, so callers that must tell the two apart
// have to check for existence.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string BinaryPath() { return PLYFRAME_BINARY; }
fs::path SourceDir() { return PLYFRAME_SOURCE_DIR; }


Started StartPlyframe(const fs::path& cwd, const std::vector<std::string>& args, const fs::path& logDir,
                      const std::function<bool()>& inChild) {
  Started s;
  // Parent and child each build the same names from the child's pid: the child from getpid(), the
  // parent from fork's result. Nothing needs to be passed back between them.
  auto name = [&](pid_t pid) {
    s.out = logDir / (".plyframe-stdout-" + std::to_string(pid));
    s.err = logDir / (".plyframe-stderr-" + std::to_string(pid));
  };
  pid_t pid = fork();
  if (pid == 0) {
    name(getpid());
    // _exit skips the exit handlers and stdio buffers inherited from the test process, which would
    // otherwise run or be flushed a second time in the child.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    FILE* o = freopen(s.out.c_str(), "w", stdout);
    FILE* e = freopen(s.err.c_str(), "w", stderr);
    (void)o;
    (void)e;
    if (inChild && !inChild()) _exit(127);
    std::vector<char*> argv;
    std::string bin = BinaryPath();
    argv.push_back(bin.data());
    // execv wants mutable, null-terminated pointers; copy and bin own the characters and must live
    // until the call replaces the process.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  name(pid);
  s.pid = pid;
  return s;
}

// Call it once per Started, since it reaps the process and deletes its files. An exit with 3 gives
// status 3 and signal 0; an end by SIGKILL gives status -1 and signal 9.
RunResult WaitPlyframe(const Started& s) {
  RunResult res;
  int st = 0;
  waitpid(s.pid, &st, 0);
  res.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  res.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  // Read only after waitpid, when the child has ended and its output is complete.
  res.stdout_ = ReadFile(s.out);
  res.stderr_ = ReadFile(s.err);
  std::error_code ec;
  fs::remove(s.out, ec);
  fs::remove(s.err, ec);
  return res;
}

RunResult RunPlyframe(const fs::path& cwd, const std::vector<std::string>& args,
                      const std::function<bool()>& inChild) {
  return WaitPlyframe(StartPlyframe(cwd, args, cwd, inChild));
}

bool DecodePng(const std::string& bytes, Image* out, std::string* err) {
  spng_ctx* ctx = spng_ctx_new(0);
  if (!ctx) return false;
  // Each error after the context exists leaves through here, so the context is freed exactly once.
  auto fail = [&](int rc) {
    if (err) *err = spng_strerror(rc);
    spng_ctx_free(ctx);
    return false;
  };
  int rc = spng_set_png_buffer(ctx, bytes.data(), bytes.size());
  if (rc) return fail(rc);
  spng_ihdr ihdr;
  rc = spng_get_ihdr(ctx, &ihdr);
  if (rc) return fail(rc);
  size_t size = 0;
  // RGBA8 output has four bytes per pixel whatever the file's colour type, so a 40 x 30 image
  // needs 4800 bytes.
  rc = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
  if (rc) return fail(rc);
  out->width = ihdr.width;
  out->height = ihdr.height;
  out->rgba.assign(size, 0);
  rc = spng_decode_image(ctx, out->rgba.data(), size, SPNG_FMT_RGBA8, 0);
  if (rc) return fail(rc);
  spng_ctx_free(ctx);
  return true;
}

std::string EncodePngRGBA(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba,
                          int colorType) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = static_cast<uint8_t>(colorType);
  spng_set_ihdr(ctx, &ihdr);
  // Convert RGBA input to the requested colour type's sample layout.
  std::vector<uint8_t> data;
  // For colour type 4, the pixels (10,20,30,40) and (50,60,70,80) become 10,40,50,80: red serves
  // as grey and green and blue are dropped.
  int channels = colorType == 6 ? 4 : colorType == 2 ? 3 : colorType == 4 ? 2 : 1;
  data.reserve(size_t(width) * height * channels);
  for (size_t i = 0; i < size_t(width) * height; ++i) {
    const uint8_t* p = &rgba[i * 4];
    if (channels == 4) data.insert(data.end(), p, p + 4);
    else if (channels == 3) data.insert(data.end(), p, p + 3);
    else if (channels == 2) { data.push_back(p[0]); data.push_back(p[3]); }
    else data.push_back(p[0]);
  }
  int rc = spng_encode_image(ctx, data.data(), data.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::string out;
  if (rc == 0) {
    size_t len = 0;
    int e = 0;
    // The buffer passes to the caller, hence the free. If encoding fails, the result stays an
    // empty string.
    void* buf = spng_get_png_buffer(ctx, &len, &e);
    if (buf) {
      out.assign(static_cast<const char*>(buf), len);
      free(buf);
    }
  }
  spng_ctx_free(ctx);
  return out;
}

// A short read also returns false, and out then keeps the entries read before it. An entry that
// has a record but cannot be opened stays in the list with empty bytes.
bool ReadZip(const fs::path& p, std::vector<ZipEntry>* out, std::string* err) {
  int zerr = 0;
  zip_t* za = zip_open(p.c_str(), ZIP_RDONLY, &zerr);
  if (!za) {
    if (err) *err = "zip_open failed: " + std::to_string(zerr);
    return false;
  }
  out->clear();
  zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
    ZipEntry e;
    e.name = st.name ? st.name : "";
    e.method = st.comp_method;
    e.crc = st.crc;
    e.size = st.size;
    e.mtime = st.mtime;
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &opsys, &attr);
    e.external_attributes = attr;
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (f) {
      e.bytes.resize(st.size);
      zip_int64_t got = st.size ? zip_fread(f, e.bytes.data(), st.size) : 0;
      if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) {
        zip_fclose(f);
        zip_close(za);
        if (err) *err = "short read of " + e.name;
        return false;
      }
      zip_fclose(f);
    }
    out->push_back(std::move(e));
  }
  zip_close(za);
  return true;
}

Converted ConvertBytes(const TempDir& dir, const std::string& name, const std::string& bytes,
                       std::vector<std::string> args) {
  WriteFile(dir / name, bytes);
  // The name can be relative because the child runs in dir. {"-r", "1000"} becomes {"-f", name,
  // "-r", "1000"}.
  args.insert(args.begin(), {"-f", name});
  Converted c;
  c.run = RunPlyframe(dir.path(), args);
  c.zipOk = ReadZip(dir / "frames.zip", &c.entries);
  return c;
}

namespace {
// Starts at the highest byte, so 50 4b 03 04 gives 0x04034b50. The caller checks the range first,
// and bytes is at most 4.
uint32_t Le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}
}  // namespace

bool ReadLocalEntries(const std::string& archive, std::vector<LocalEntry>* out, std::string* err) {
  out->clear();
  size_t at = 0;
  while (at + 4 <= archive.size() && Le(archive, at, 4) == 0x04034b50) {
    if (at + 30 > archive.size()) return *err = "short local header", false;
    LocalEntry e;
    e.method = static_cast<uint16_t>(Le(archive, at + 8, 2));
    e.crc = Le(archive, at + 14, 4);
    e.compSize = Le(archive, at + 18, 4);
    e.size = Le(archive, at + 22, 4);
    const size_t nameLen = Le(archive, at + 26, 2), extraLen = Le(archive, at + 28, 2);
    // The fixed header is 30 bytes. With the name "1.png" and no extra field the data starts 35
    // bytes after at; 100 compressed bytes put the next header at 135.
    const size_t data = at + 30 + nameLen + extraLen;
    if (data + e.compSize > archive.size()) return *err = "entry runs past the archive", false;
    e.name = archive.substr(at + 30, nameLen);
    e.data = archive.substr(data, e.compSize);
    out->push_back(std::move(e));
    at = data + out->back().compSize;
  }
  // An archive without entries goes straight to the end record, so that signature is accepted as
  // well as the central directory's.
  if (at + 4 > archive.size() || (Le(archive, at, 4) != 0x02014b50 && Le(archive, at, 4) != 0x06054b50))
    return *err = "no central directory after the entries", false;
  return true;
}

std::optional<std::string> StoredBlocksContent(const std::string& data) {
  std::string content;
  size_t at = 0;
  for (;;) {
    if (at + 5 > data.size()) return std::nullopt;
    const uint8_t head = static_cast<uint8_t>(data[at]);
    // The second length is the complement of the first. 01 03 00 fc ff followed by "abc" has
    // 0x0003 ^ 0xfffc == 0xffff and is one final block holding "abc".
    const uint32_t len = Le(data, at + 1, 2), nlen = Le(data, at + 3, 2);
    // BTYPE 00 in bits 1-2; the rest of the header byte pads to a byte boundary.
    if ((head & ~1u) != 0 || (len ^ nlen) != 0xffff || at + 5 + len > data.size()) return std::nullopt;
    content.append(data, at + 5, len);
    at += 5 + len;
    if (head & 1) return at == data.size() ? std::optional<std::string>(content) : std::nullopt;
  }
}

// The pointer leads into entries and lasts only as long as that vector is unchanged; with
// duplicate names the first one wins.
const ZipEntry* FindEntry(const std::vector<ZipEntry>& entries, const std::string& name) {
  for (const auto& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

void LogCapture::Clear() {
  Log.Lock();
  Log.logs.clear();
  Log.lastLog.clear();
  Log.dup = 0;
  Log.Unlock();
}

// Matches are copied under the read lock, so the result stays valid after a later Clear.
std::vector<std::string> LogCapture::With(std::string_view text) {
  std::vector<std::string> out;
  Log.RLock();
  for (const auto& e : Log.logs)
    if (e.find(text) != std::string::npos) out.push_back(e);
  Log.RUnlock();
  return out;
}

}  // namespace plyframe::test
