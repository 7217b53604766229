#include "cli/archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace plyframe::cli {

std::string NormaliseArchiveName(const std::string& output) {
  auto endsWith = [&](const std::string& s) {
    return output.size() >= s.size() && output.compare(output.size() - s.size(), s.size(), s) == 0;
  };
  if (endsWith(".zip")) return output;
  if (endsWith(".tar.gz")) {
    std::string out;
    const std::string from = ".tar.gz";
    size_t pos = 0;
    for (;;) {
      size_t hit = output.find(from, pos);
      if (hit == std::string::npos) break;
      out.append(output, pos, hit - pos);
      out += ".zip";
      pos = hit + from.size();
    }
    out.append(output, pos, std::string::npos);
    return out;
  }
  return output + ".zip";
}

namespace {

// A byte buffer that is not zero-filled on allocation (the bytes are
// overwritten at once, and zeroing megabytes per entry shows in profiles).
struct Bytes {
  std::unique_ptr<uint8_t[]> p;
  size_t size = 0, capacity = 0;
  void reserve(size_t n) {
    if (n > capacity) {
      p.reset(new uint8_t[n]);
      capacity = n;
    }
  }
  void clear() {
    p.reset();
    size = capacity = 0;
  }
};

// Raw deflate of one buffer into *out.  Falls back to stored blocks if the
// compressor cannot fit its output (it never should with the slack given).
void Deflate(const uint8_t* in, size_t len, Bytes* out) {
  out->reserve(len + len / 16 + 1024);
  // Zeroed first: the stateless init leaves fields (the window size among
  // them) as they were, and stack garbage there changed the bytes written.
  isal_zstream s;
  std::memset(&s, 0, sizeof s);
  isal_deflate_stateless_init(&s);
  s.level = 0;
  s.gzip_flag = IGZIP_DEFLATE;
  s.end_of_stream = 1;
  s.flush = NO_FLUSH;
  s.next_in = const_cast<uint8_t*>(in);
  s.avail_in = static_cast<uint32_t>(len);
  s.next_out = out->p.get();
  s.avail_out = static_cast<uint32_t>(std::min<size_t>(out->capacity, UINT32_MAX));
  if (len < (1u << 31) && isal_deflate_stateless(&s) == COMP_OK) {
    out->size = s.total_out;
    return;
  }
  // Stored blocks: 1 header byte, LEN, NLEN, up to 65535 bytes each.
  out->reserve(len + 5 * (len / 65535 + 1));
  uint8_t* o = out->p.get();
  size_t pos = 0;
  do {
    size_t n = std::min<size_t>(65535, len - pos);
    *o++ = pos + n == len ? 1 : 0;
    *o++ = static_cast<uint8_t>(n);
    *o++ = static_cast<uint8_t>(n >> 8);
    *o++ = static_cast<uint8_t>(~n);
    *o++ = static_cast<uint8_t>(~n >> 8);
    std::memcpy(o, in + pos, n);
    o += n;
    pos += n;
  } while (pos < len);
  out->size = static_cast<size_t>(o - out->p.get());
}

bool ReadWholeFile(const std::string& path, Bytes* data, std::string* err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = "open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *err = "stat " + path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  data->size = static_cast<size_t>(st.st_size);
  data->reserve(data->size + 1);
  size_t got = 0;
  while (got < data->size) {
    ssize_t n = ::read(fd, data->p.get() + got, data->size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *err = "read " + path + ": " + (n < 0 ? std::strerror(errno) : "file shrank while packing");
      ::close(fd);
      return false;
    }
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return true;
}

struct Entry {
  std::string name, path;
  time_t mtime = 0;
  mode_t mode = 0;
  // Filled once compressed; data dropped after the archive has copied it.
  enum State { Waiting, Working, Ready, Failed } state = Waiting;
  Bytes data;
  uint32_t crc = 0;
  uint64_t size = 0;
  std::string error;
  size_t readPos = 0;
};

// Compresses entries ahead of the archive writer on all cores, at most
// `window` entries ahead of the oldest one not yet copied, so memory stays
// bounded whatever the number of layers.
class Packer {
 public:
  explicit Packer(std::vector<Entry>& entries) : entries_(entries) {
    unsigned n = std::max(1u, std::thread::hardware_concurrency());
    window_ = 4 * n + 4;
    for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { run(); });
  }
  ~Packer() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
  }

  // Makes entry i ready, compressing it here if no worker has taken it.
  bool ensure(size_t i) {
    std::unique_lock lk(mu_);
    Entry& e = entries_[i];
    if (e.state == Entry::Waiting) {
      e.state = Entry::Working;
      lk.unlock();
      compress(e);
      lk.lock();
      cv_.notify_all();
    }
    cv_.wait(lk, [&] { return e.state == Entry::Ready || e.state == Entry::Failed; });
    return e.state == Entry::Ready;
  }
  // The archive has copied entry i: drop its bytes, let workers move on.
  void release(size_t i) {
    std::lock_guard lk(mu_);
    entries_[i].data.clear();
    released_ = std::max(released_, i + 1);
    cv_.notify_all();
  }

 private:
  void compress(Entry& e) {
    thread_local Bytes raw;  // reused per thread
    Bytes packed;
    std::string err;
    bool ok = ReadWholeFile(e.path, &raw, &err);
    if (ok) Deflate(raw.p.get(), raw.size, &packed);
    uint32_t crc = ok ? crc32_gzip_refl(0, raw.p.get(), raw.size) : 0;
    std::lock_guard lk(mu_);
    if (ok) {
      e.crc = crc;
      e.size = raw.size;
      e.data = std::move(packed);
      e.state = Entry::Ready;
    } else {
      e.error = err;
      e.state = Entry::Failed;
    }
  }
  void run() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return stop_ || (next_ < entries_.size() && next_ < released_ + window_); });
      if (stop_) return;
      size_t i = next_++;
      Entry& e = entries_[i];
      if (e.state != Entry::Waiting) continue;
      e.state = Entry::Working;
      lk.unlock();
      compress(e);
      lk.lock();
      cv_.notify_all();
    }
  }

  std::vector<Entry>& entries_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::thread> workers_;
  size_t next_ = 0, released_ = 0, window_ = 8;
  bool stop_ = false;
};

// The archive file, written front to back through a large buffer: the
// archive is one sequential stream (every entry's sizes and CRC are known
// before its local header is written), and a few hundred kilobytes per write
// call instead of a few kilobytes keep the system-call count small.
class ArchiveFile {
 public:
  ~ArchiveFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Creates a fresh temporary file next to path, with the permission bits a
  // new file of the user would get.
  bool Create(const std::string& path, std::string* err) {
    tmp_ = path + ".XXXXXX";
    fd_ = ::mkstemp(tmp_.data());
    if (fd_ < 0) {
      *err = "create " + path + ": " + std::strerror(errno);
      return false;
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    path_ = path;
    buf_.reset(new uint8_t[kBufferBytes]);
    return true;
  }
  uint64_t Offset() const { return offset_; }
  bool Write(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    offset_ += n;
    if (used_ + n > kBufferBytes) {
      if (!Flush()) return false;
      if (n >= kBufferBytes) return WriteAll(p, n);
    }
    std::memcpy(buf_.get() + used_, p, n);
    used_ += n;
    return true;
  }
  // Flushes, closes and moves the file to its final name.
  bool Commit(std::string* err) {
    bool ok = Flush();
    if (::close(fd_) != 0) ok = false;
    fd_ = -1;
    if (ok && ::rename(tmp_.c_str(), path_.c_str()) == 0) return true;
    *err = "write " + path_ + ": " + std::strerror(errno_ ? errno_ : errno);
    ::unlink(tmp_.c_str());
    return false;
  }
  // Drops the temporary file.
  void Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
  }
  std::string Error() const { return "write " + path_ + ": " + std::strerror(errno_); }

 private:
  static constexpr size_t kBufferBytes = 1 << 20;
  bool Flush() {
    const bool ok = WriteAll(buf_.get(), used_);
    used_ = 0;
    return ok;
  }
  bool WriteAll(const uint8_t* p, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        errno_ = w < 0 ? errno : EIO;
        return false;
      }
      p += w;
      n -= size_t(w);
    }
    return true;
  }
  int fd_ = -1;
  int errno_ = 0;
  std::string path_, tmp_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t used_ = 0;
  uint64_t offset_ = 0;
};

// Little-endian fields of ZIP records.
struct Record {
  uint8_t b[64];
  size_t n = 0;
  void u16(uint32_t v) {
    b[n++] = uint8_t(v);
    b[n++] = uint8_t(v >> 8);
  }
  void u32(uint32_t v) {
    u16(v & 0xffff);
    u16(v >> 16);
  }
  void u64(uint64_t v) {
    u32(uint32_t(v));
    u32(uint32_t(v >> 32));
  }
};

// MS-DOS date and time (local time, two-second steps) of a modification time;
// times before 1980 are stored as 1980-01-01 00:00.
void DosTime(time_t t, uint16_t* date, uint16_t* time) {
  struct tm tm {};
  if (::localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) {
    *date = (0 << 9) | (1 << 5) | 1;
    *time = 0;
    return;
  }
  *date = uint16_t(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  *time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

constexpr uint32_t kMax32 = 0xffffffffu;
constexpr uint16_t kVersionMadeBy = (3 << 8) | 45;  // Unix, ZIP 4.5
constexpr uint16_t kNeedDeflate = 20, kNeedZip64 = 45;

// What the central directory needs of one written entry.
struct Written {
  size_t entry;
  uint64_t offset;    // of the local header
  uint64_t compSize;  // the packer drops the compressed bytes once written
  uint16_t date, time, flags;
};

// Whether a name needs the UTF-8 flag (bit 11): any byte outside ASCII.
uint16_t NameFlags(const std::string& name) {
  for (unsigned char c : name)
    if (c >= 0x80) return 1 << 11;
  return 0;
}

// An archive with no entries is just the end-of-central-directory record
// (the archive library would remove such a file instead of writing it).
bool WriteEmptyArchive(const std::string& zipPath, std::string* err) {
  static const uint8_t eocd[22] = {'P', 'K', 5, 6};
  int fd = ::open(zipPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *err = "create " + zipPath + ": " + std::strerror(errno);
    return false;
  }
  bool ok = ::write(fd, eocd, sizeof eocd) == static_cast<ssize_t>(sizeof eocd);
  if (!ok && err->empty()) *err = "write " + zipPath + ": " + std::strerror(errno);
  if (::close(fd) != 0 && ok) {
    ok = false;
    *err = "write " + zipPath + ": " + std::strerror(errno);
  }
  return ok;
}

}  // namespace

bool PackDirectory(const std::string& dir, const std::string& zipPath, std::string* err) {
  err->clear();
  // List the directory; a failure leaves an archive with no entries.
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* de = ::readdir(d)) {
      std::string n = de->d_name;
      if (n == "." || n == "..") continue;
      names.push_back(std::move(n));
    }
    ::closedir(d);
  } else {
    *err = "list " + dir + ": " + std::strerror(errno);
  }
  std::sort(names.begin(), names.end());

  // Entries up to the first file that cannot be opened.
  std::vector<Entry> entries;
  entries.reserve(names.size());
  for (const auto& n : names) {
    std::string path = dir + "/" + n;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      int e = fd < 0 ? errno : EISDIR;
      if (fd >= 0) ::close(fd);
      if (err->empty()) *err = "open " + path + ": " + std::strerror(e);
      break;
    }
    ::close(fd);
    Entry e;
    e.name = n;
    e.path = std::move(path);
    e.mtime = st.st_mtime;
    e.mode = st.st_mode;
    entries.push_back(std::move(e));
  }

  if (entries.empty()) return WriteEmptyArchive(zipPath, err) && err->empty();

  ArchiveFile out;
  if (!out.Create(zipPath, err)) return false;

  // Local header and data of each entry in order, as the compressing
  // threads finish them; an entry whose file cannot be read ends packing
  // there, and the archive is closed with the entries before it.
  Packer packer(entries);
  std::vector<Written> written;
  written.reserve(entries.size());
  bool writeOk = true;
  for (size_t i = 0; i < entries.size() && writeOk; ++i) {
    Entry& e = entries[i];
    if (!packer.ensure(i)) {
      if (err->empty()) *err = e.error;
      break;
    }
    Written w{i, out.Offset(), e.data.size, 0, 0, NameFlags(e.name)};
    DosTime(e.mtime, &w.date, &w.time);
    // A layer image never reaches 4 GiB, but sizes that do are stored in a
    // Zip64 extra field as the format prescribes.
    const bool big = e.size >= kMax32 || e.data.size >= kMax32;
    Record h;
    h.u32(0x04034b50);
    h.u16(big ? kNeedZip64 : kNeedDeflate);
    h.u16(w.flags);
    h.u16(8);  // Deflate
    h.u16(w.time);
    h.u16(w.date);
    h.u32(e.crc);
    h.u32(big ? kMax32 : uint32_t(e.data.size));
    h.u32(big ? kMax32 : uint32_t(e.size));
    h.u16(uint16_t(e.name.size()));
    h.u16(big ? 20 : 0);
    writeOk = out.Write(h.b, h.n) && out.Write(e.name.data(), e.name.size());
    if (writeOk && big) {
      Record x;
      x.u16(0x0001);
      x.u16(16);
      x.u64(e.size);
      x.u64(e.data.size);
      writeOk = out.Write(x.b, x.n);
    }
    if (writeOk) writeOk = out.Write(e.data.p.get(), e.data.size);
    if (writeOk) written.push_back(w);
    packer.release(i);
  }

  // Central directory, then (when counts or offsets exceed the classic
  // fields) the Zip64 end record and its locator, then the end record.
  const uint64_t cdStart = out.Offset();
  for (size_t k = 0; k < written.size() && writeOk; ++k) {
    const Written& w = written[k];
    const Entry& e = entries[w.entry];
    const bool bigSize = e.size >= kMax32, bigComp = w.compSize >= kMax32, bigOff = w.offset >= kMax32;
    Record x;  // Zip64 extra: only the fields that overflow, in this order
    if (bigSize || bigComp || bigOff) {
      x.u16(0x0001);
      x.u16(uint16_t(8 * (int(bigSize) + int(bigComp) + int(bigOff))));
      if (bigSize) x.u64(e.size);
      if (bigComp) x.u64(w.compSize);
      if (bigOff) x.u64(w.offset);
    }
    Record h;
    h.u32(0x02014b50);
    h.u16(kVersionMadeBy);
    h.u16(x.n ? kNeedZip64 : kNeedDeflate);
    h.u16(w.flags);
    h.u16(8);
    h.u16(w.time);
    h.u16(w.date);
    h.u32(e.crc);
    h.u32(bigComp ? kMax32 : uint32_t(w.compSize));
    h.u32(bigSize ? kMax32 : uint32_t(e.size));
    h.u16(uint16_t(e.name.size()));
    h.u16(uint16_t(x.n));
    h.u16(0);  // comment
    h.u16(0);  // disk
    h.u16(0);  // internal attributes
    h.u32(uint32_t(e.mode) << 16);
    h.u32(bigOff ? kMax32 : uint32_t(w.offset));
    writeOk = out.Write(h.b, h.n) && out.Write(e.name.data(), e.name.size()) && out.Write(x.b, x.n);
  }
  const uint64_t cdEnd = out.Offset(), cdSize = cdEnd - cdStart, count = written.size();
  const bool zip64 = count >= 0xffff || cdSize >= kMax32 || cdStart >= kMax32;
  if (writeOk && zip64) {
    Record r;
    r.u32(0x06064b50);
    r.u64(44);  // size of the rest of this record
    r.u16(kVersionMadeBy);
    r.u16(kNeedZip64);
    r.u32(0);
    r.u32(0);
    r.u64(count);
    r.u64(count);
    r.u64(cdSize);
    r.u64(cdStart);
    Record l;
    l.u32(0x07064b50);
    l.u32(0);
    l.u64(cdEnd);
    l.u32(1);
    writeOk = out.Write(r.b, r.n) && out.Write(l.b, l.n);
  }
  if (writeOk) {
    Record r;
    r.u32(0x06054b50);
    r.u16(0);
    r.u16(0);
    r.u16(zip64 ? 0xffff : uint32_t(count));
    r.u16(zip64 ? 0xffff : uint32_t(count));
    r.u32(zip64 ? kMax32 : uint32_t(cdSize));
    r.u32(zip64 ? kMax32 : uint32_t(cdStart));
    r.u16(0);
    writeOk = out.Write(r.b, r.n);
  }
  if (!writeOk) {
    *err = out.Error();
    out.Discard();
    return false;
  }
  std::string commitErr;
  if (!out.Commit(&commitErr)) {
    *err = commitErr;
    return false;
  }
  return err->empty();
}

}  // namespace plyframe::cli
