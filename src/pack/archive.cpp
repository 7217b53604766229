#include "pack/archive.h"

#include "pack/archive_path.h"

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
#include <utility>
#include <vector>

#include "base/fd_io.h"
#include "pack/zip_writer.h"

namespace plyframe {

std::string NormaliseArchiveName(const std::string& output) {
  auto endsWith = [&](const std::string& s) {
    return output.size() >= s.size() && output.compare(output.size() - s.size(), s.size(), s) == 0;
  };
  if (endsWith(".zip")) return output;
  if (endsWith(".tar.gz")) {
    // Only the file name is rewritten, never the directories on the way.
    const size_t slash = output.find_last_of('/');
    size_t pos = slash == std::string::npos ? 0 : slash + 1;
    std::string out = output.substr(0, pos);
    const std::string from = ".tar.gz";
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
// Moving one leaves the source empty.
struct Bytes {
  std::unique_ptr<uint8_t[]> p;
  size_t size = 0, capacity = 0;
  Bytes() = default;
  Bytes(Bytes&& o) noexcept { *this = std::move(o); }
  Bytes& operator=(Bytes&& o) noexcept {
    p = std::move(o.p);
    size = std::exchange(o.size, 0);
    capacity = std::exchange(o.capacity, 0);
    return *this;
  }
  // Grows with slack, so that a pooled buffer fits the next entries of about
  // the same size instead of being replaced (and its pages faulted in again).
  void reserve(size_t n) {
    if (n > capacity) {
      const size_t c = (std::max(n + n / 4, size_t(64) << 10) + 4095) & ~size_t(4095);
      p.reset(new uint8_t[c]);
      capacity = c;
    }
  }
  void clear() {
    p.reset();
    size = capacity = 0;
  }
};

// Raw deflate of one buffer into *out at ISA-L's fastest level; false when
// the compressor cannot fit its output (it never should with the slack given).
bool Deflate(const uint8_t* in, size_t len, Bytes* out) {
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
  if (len >= (1u << 31) || isal_deflate_stateless(&s) != COMP_OK) return false;
  out->size = s.total_out;
  return true;
}

// Whether deflating an entry again is worth its time.  Layer images are
// deflated already, but the long constant runs of a layer leave a periodic
// stream behind that shrinks several times over; a tightly coded or noisy
// image does not shrink, and is then only framed as stored blocks (CRC-32 and
// a copy).  Two slices, a third and two thirds into the file (the rows of the
// part rather than the empty border), are compressed as a sample; the entry
// is deflated when they shrink below kWorthRatio of their size.
bool WorthDeflating(const uint8_t* in, size_t len) {
  constexpr size_t kSlice = 8 * 1024;
  constexpr double kWorthRatio = 0.9;
  if (len < 4 * kSlice) return false;  // a few stored-block bytes at most
  thread_local Bytes probe;
  size_t packed = 0;
  for (size_t at : {len / 3, 2 * len / 3 - kSlice}) {
    if (!Deflate(in + at, kSlice, &probe)) return false;
    packed += probe.size;
  }
  return double(packed) < kWorthRatio * double(2 * kSlice);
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
  int e = 0;
  if (!ReadAll(fd, data->p.get(), data->size, &e)) {
    *err = "read " + path + ": " + (e != 0 ? std::strerror(e) : "file shrank while packing");
    ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
}

struct Entry {
  std::string name, path;
  time_t mtime = 0;
  mode_t mode = 0;
  // Filled once loaded: the file's bytes (stored) or their deflate stream;
  // the buffer goes back to the pool after the archive has copied it.
  enum State { Waiting, Working, Ready, Failed } state = Waiting;
  Bytes data;
  bool stored = false;
  uint32_t crc = 0;
  uint64_t size = 0;
  std::string error;
};

// Reads entries (CRC-32, and deflate where it pays) ahead of the archive
// writer on all cores, at most `window` entries ahead of the oldest one not
// yet copied, so memory stays bounded whatever the number of layers.  Entry
// buffers are recycled, so their pages are faulted in once, not per layer.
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
    workCv_.notify_all();
    for (auto& t : workers_) t.join();
  }

  // Makes entry i ready, loading it here if no worker has taken it.
  bool ensure(size_t i) {
    std::unique_lock lk(mu_);
    Entry& e = entries_[i];
    if (e.state == Entry::Waiting) {
      e.state = Entry::Working;
      lk.unlock();
      load(e);
      lk.lock();
    }
    readyCv_.wait(lk, [&] { return e.state == Entry::Ready || e.state == Entry::Failed; });
    return e.state == Entry::Ready;
  }
  // The archive has copied entry i: recycle its buffer, let workers move on.
  void release(size_t i) {
    std::lock_guard lk(mu_);
    recycle(std::move(entries_[i].data));
    released_ = std::max(released_, i + 1);
    workCv_.notify_one();  // one more entry may be read ahead
  }

 private:
  // A pooled buffer (called without the lock held).
  Bytes take() {
    std::lock_guard lk(mu_);
    if (pool_.empty()) return {};
    Bytes b = std::move(pool_.back());
    pool_.pop_back();
    return b;
  }
  // Keeps a buffer for reuse (called with the lock held).
  void recycle(Bytes&& b) {
    if (b.capacity != 0 && pool_.size() < window_) pool_.push_back(std::move(b));
    b.clear();
  }
  void load(Entry& e) {
    Bytes raw = take();
    Bytes packed;
    std::string err;
    const bool ok = ReadWholeFile(e.path, &raw, &err);
    const uint32_t crc = ok ? crc32_gzip_refl(0, raw.p.get(), raw.size) : 0;
    bool stored = true;
    if (ok && WorthDeflating(raw.p.get(), raw.size)) {
      packed = take();
      stored = !Deflate(raw.p.get(), raw.size, &packed);
    }
    std::lock_guard lk(mu_);
    if (ok) {
      e.crc = crc;
      e.size = raw.size;
      e.stored = stored;
      e.data = std::move(stored ? raw : packed);
      e.state = Entry::Ready;
    } else {
      e.error = err;
      e.state = Entry::Failed;
    }
    recycle(std::move(raw));
    recycle(std::move(packed));
    readyCv_.notify_one();  // only the archive writer waits for entries
  }
  void run() {
    std::unique_lock lk(mu_);
    for (;;) {
      workCv_.wait(lk, [&] { return stop_ || (next_ < entries_.size() && next_ < released_ + window_); });
      if (stop_) return;
      size_t i = next_++;
      Entry& e = entries_[i];
      if (e.state != Entry::Waiting) continue;
      e.state = Entry::Working;
      lk.unlock();
      load(e);
      lk.lock();
    }
  }

  std::vector<Entry>& entries_;
  std::mutex mu_;
  std::condition_variable workCv_;   // workers wait for an entry in the window
  std::condition_variable readyCv_;  // the archive writer waits for its entry
  std::vector<std::thread> workers_;
  std::vector<Bytes> pool_;
  size_t next_ = 0, released_ = 0, window_ = 8;
  bool stop_ = false;
};

// The archive file, written front to back through a large buffer: the
// archive is one sequential stream (every entry's sizes and CRC are known
// before its local header is written), and a few hundred kilobytes per write
// call instead of a few kilobytes keep the system-call count small.
class ArchiveFile : public ZipSink {
 public:
  ~ArchiveFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // Creates a fresh temporary file next to path, with the permission bits a
  // new file of the user would get.
  bool Create(const std::string& path, std::string* err) {
    fd_ = CreateArchiveTemp(path, &tmp_);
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
  bool Write(const void* data, size_t n) override {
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
    // A second descriptor keeps the temporary's lock until it has its final
    // name: between close and rename another run's clean-up would take it
    // for abandoned.
    const int holder = ::dup(fd_);
    if (::close(fd_) != 0) ok = false;
    fd_ = -1;
    const bool renamed = ok && ::rename(tmp_.c_str(), path_.c_str()) == 0;
    if (!renamed) {
      *err = "write " + path_ + ": " + std::strerror(errno_ ? errno_ : errno);
      ::unlink(tmp_.c_str());
    }
    if (holder >= 0) ::close(holder);
    return renamed;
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
  bool WriteAll(const uint8_t* p, size_t n) { return plyframe::WriteAll(fd_, p, n, &errno_); }
  int fd_ = -1;
  int errno_ = 0;
  std::string path_, tmp_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t used_ = 0;
  uint64_t offset_ = 0;
};

// An archive with no entries is just the end-of-central-directory record
// (the archive library would remove such a file instead of writing it).  It is
// written like any other archive: under a temporary name that then replaces
// zipPath, so a symbolic link or FIFO of that name is replaced, not written
// through.
bool WriteEmptyArchive(const std::string& zipPath, std::string* err) {
  static const uint8_t eocd[22] = {'P', 'K', 5, 6};
  ArchiveFile out;
  if (!out.Create(zipPath, err)) return false;
  if (!out.Write(eocd, sizeof eocd)) {
    *err = out.Error();
    out.Discard();
    return false;
  }
  return out.Commit(err);
}

}  // namespace

bool PackDirectory(const std::string& dir, const std::string& zipPath, std::string* err,
                   const std::atomic<bool>* stop) {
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

  // Entries up to the first name that is not a regular file; one that cannot
  // be opened or read ends packing when its turn comes.
  std::vector<Entry> entries;
  entries.reserve(names.size());
  const int dfd = names.empty() ? -1 : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const auto& n : names) {
    std::string path = dir + "/" + n;
    struct stat st;
    const bool found = dfd >= 0 && ::fstatat(dfd, n.c_str(), &st, 0) == 0;
    if (!found || !S_ISREG(st.st_mode)) {
      if (err->empty()) *err = "open " + path + ": " + std::strerror(found ? EISDIR : errno);
      break;
    }
    Entry e;
    e.name = n;
    e.path = std::move(path);
    e.mtime = st.st_mtime;
    e.mode = st.st_mode;
    entries.push_back(std::move(e));
  }
  if (dfd >= 0) ::close(dfd);

  if (entries.empty()) {
    // Keep a listing error in *err even when the empty archive was written.
    std::string writeErr;
    if (!WriteEmptyArchive(zipPath, &writeErr)) {
      if (err->empty()) *err = writeErr;
      return false;
    }
    return err->empty();
  }

  ArchiveFile out;
  if (!out.Create(zipPath, err)) return false;

  // Local header and data of each entry in order, as the compressing
  // threads finish them; an entry whose file cannot be read ends packing
  // there, and the archive is closed with the entries before it.
  Packer packer(entries);
  ZipWriter zip(out);
  bool writeOk = true;
  for (size_t i = 0; i < entries.size() && writeOk; ++i) {
    if (stop != nullptr && stop->load()) {
      *err = "packing stopped";
      out.Discard();
      return false;
    }
    Entry& e = entries[i];
    if (!packer.ensure(i)) {
      if (err->empty()) *err = e.error;
      break;
    }
    const ZipEntry z{e.name, e.crc, e.size, e.data.size, e.mtime, uint32_t(e.mode)};
    writeOk = e.stored ? zip.AddStored(z, e.data.p.get()) : zip.Add(z, e.data.p.get());
    packer.release(i);
  }
  if (writeOk) writeOk = zip.Finish();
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

}  // namespace plyframe
