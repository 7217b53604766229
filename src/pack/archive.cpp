#include "pack/archive.h"

#include "pack/archive_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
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
      const size_t c = (std::max(n + n / 4, size_t(16) << 10) + 4095) & ~size_t(4095);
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
constexpr size_t kSampleSlice = 8 * 1024;
bool WorthDeflating(const uint8_t* in, size_t len) {
  constexpr double kWorthRatio = 0.9;
  if (len < 4 * kSampleSlice) return false;  // a few stored-block bytes at most
  thread_local Bytes probe;
  size_t packed = 0;
  for (size_t at : {len / 3, 2 * len / 3 - kSampleSlice}) {
    if (!Deflate(in + at, kSampleSlice, &probe)) return false;
    packed += probe.size;
  }
  return double(packed) < kWorthRatio * double(2 * kSampleSlice);
}

// Reads the whole file open at fd, of st.st_size bytes, into *data.  *error
// is the errno value of a failed read, 0 when the file shrank meanwhile.
bool ReadOpenFile(int fd, const struct stat& st, Bytes* data, int* error) {
  data->size = static_cast<size_t>(st.st_size);
  data->reserve(data->size + 1);
  return ReadAll(fd, data->p.get(), data->size, error);
}

}  // namespace

namespace {

struct Entry {
  std::string name;
  // Filled once loaded, from the open file: its time stamp and mode, and its
  // bytes (stored) or their deflate stream; the buffer goes back to the pool
  // after the archive has written it.
  time_t mtime = 0;
  mode_t mode = 0;
  Bytes data;
  bool stored = false;
  uint32_t crc = 0;
  uint64_t size = 0;
  std::string error;
};

// Loads entries (reads them, CRC-32, deflate where it pays) for the archive
// writer, which takes them in
// order.  Workers claim the entries in order and run at most `window`
// entries ahead of the oldest one not yet written, so memory stays bounded
// whatever the number of layers; the writer loads an entry itself when no
// worker has claimed it yet.  There are only as many workers as keep the
// writer busy (none for a few small entries).  Entry buffers are recycled, so
// their pages are faulted in once, not per layer.
class Packer {
 public:
  // Written entries whose buffers the archive file still references, at most.
  static constexpr int32_t kMaxHeld = 64;
  Packer(std::vector<Entry>& entries, const std::string& dir, int dfd, bool removePacked,
         const std::function<bool(std::function<void()>&)>& lend)
      : entries_(entries), dir_(dir), dfd_(dfd), remove_(removePacked),
        states_(new std::atomic<int32_t>[entries.size()]), lent_(std::make_shared<Lent>()) {
    for (size_t i = 0; i < entries.size(); ++i) states_[i].store(kWaiting, std::memory_order_relaxed);
    const unsigned n = workersFor(entries);
    // Room for the entries of a flush besides those in loading.
    window_ = int32_t(4 * n + 4 + kMaxHeld);
    for (unsigned i = 0; i < n; ++i) {
      try {
        if (lend) {
          // A lent thread says it is done through the shared count, which
          // outlives the packer if need be.
          std::function<void()> work = [this, lent = lent_] {
            run();
            std::lock_guard lk(lent->mu);
            --lent->running;
            lent->done.notify_all();
          };
          {
            std::lock_guard lk(lent_->mu);
            ++lent_->running;
          }
          if (lend(work)) continue;
          std::lock_guard lk(lent_->mu);
          --lent_->running;
        }
        workers_.emplace_back([this] { run(); });
      } catch (const std::exception&) {
        break;  // the writer loads what no worker takes
      }
    }
  }
  ~Packer() {
    quit_.store(true);
    // Workers waiting for their place in the window see the quit.
    for (size_t i = 0; i < entries_.size(); ++i) {
      states_[i].store(kWritten, std::memory_order_release);
      states_[i].notify_all();
    }
    for (auto& t : workers_) t.join();
    std::unique_lock lk(lent_->mu);
    lent_->done.wait(lk, [&] { return lent_->running == 0; });
  }

  // Makes entry i ready, loading it here if no worker has claimed it.
  bool ensure(size_t i) {
    int32_t s = states_[i].load(std::memory_order_acquire);
    if (s == kWaiting && states_[i].compare_exchange_strong(s, kWorking, std::memory_order_acq_rel)) {
      s = load(entries_[i]) ? kReady : kFailed;
      states_[i].store(s, std::memory_order_release);
    }
    while (s == kWorking || s == kWaiting) {
      states_[i].wait(s, std::memory_order_acquire);
      s = states_[i].load(std::memory_order_acquire);
    }
    return s == kReady;
  }
  // The archive has written entry i: recycle its buffer, let the worker of
  // entry i + window start.
  void release(size_t i) {
    recycle(std::move(entries_[i].data));
    states_[i].store(kWritten, std::memory_order_release);
    states_[i].notify_all();
  }

 private:
  // An entry's states, in order; a worker waits for entry i - window to be
  // written before it loads entry i.
  static constexpr int32_t kWaiting = 0, kWorking = 1, kReady = 2, kFailed = 3, kWritten = 4;

  // Workers that keep the writer busy: the loading work of the entries (in
  // microseconds as measured on layer images of a few kilobytes to a few
  // hundred) over the writer's, none when it all takes less than a few
  // thread starts.
  unsigned workersFor(const std::vector<Entry>& entries) const {
    double work = 0, writing = 0;
    // The files are taken to be of a typical layer image's size.
    constexpr double kb = 32;
    for (size_t i = 0; i < entries.size(); ++i) {
      writing += 5 + kb / 3;
      work += 25 + kb / 2;      // open, stat, read, close
      if (remove_) work += 20;  // unlink, and the file's pages freed
      // CRC-32, and the sample and (as often as not) deflating a large entry.
      work += kb / 10 + (kb >= 32 ? 40 + kb : 0);
    }
    if (work < 500) return 0;
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    const double want = std::ceil(1.5 * work / std::max(writing, 1.0));
    return unsigned(std::clamp(want, 1.0, double(cores - 1)));
  }

  // A pooled buffer.
  Bytes take() {
    std::lock_guard lk(poolMu_);
    if (pool_.empty()) return {};
    Bytes b = std::move(pool_.back());
    pool_.pop_back();
    return b;
  }
  // Keeps a buffer for reuse.
  void recycle(Bytes&& b) {
    std::lock_guard lk(poolMu_);
    if (b.capacity != 0 && pool_.size() < size_t(window_) + 2) pool_.push_back(std::move(b));
    b.clear();
  }
  bool load(Entry& e) {
    const auto fail = [&](const char* what, int error) {
      e.error = std::string(what) + dir_ + "/" + e.name + ": " +
                (error != 0 ? std::strerror(error) : "file shrank while packing");
      return false;
    };
    // Non-blocking: a name that became a FIFO since it was listed must not
    // hold packing up.
    const int fd = ::openat(dfd_, e.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail("open ", errno);
    struct stat st;
    const int statError = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EISDIR;
    if (statError != 0) {
      ::close(fd);
      return fail(statError == EISDIR ? "open " : "stat ", statError);
    }
    e.mtime = st.st_mtime;
    e.mode = st.st_mode;
    Bytes raw = take();
    int error = 0;
    const bool read = ReadOpenFile(fd, st, &raw, &error);
    ::close(fd);
    if (!read) {
      recycle(std::move(raw));
      return fail("read ", error);
    }
    if (remove_) ::unlinkat(dfd_, e.name.c_str(), 0);
    e.crc = crc32_gzip_refl(0, raw.p.get(), raw.size);
    e.size = raw.size;
    e.stored = true;
    if (WorthDeflating(raw.p.get(), raw.size)) {
      Bytes packed = take();
      e.stored = !Deflate(raw.p.get(), raw.size, &packed);
      if (!e.stored) {
        recycle(std::move(raw));
        e.data = std::move(packed);
        return true;
      }
      recycle(std::move(packed));
    }
    e.data = std::move(raw);
    return true;
  }
  void run() {
    const int32_t n = int32_t(entries_.size());
    for (;;) {
      const int32_t i = next_.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return;
      if (i >= window_) {
        std::atomic<int32_t>& before = states_[i - window_];
        for (int32_t b = before.load(std::memory_order_acquire); b != kWritten;
             b = before.load(std::memory_order_acquire))
          before.wait(b, std::memory_order_acquire);
      }
      if (quit_.load()) return;
      int32_t s = kWaiting;
      if (!states_[i].compare_exchange_strong(s, kWorking, std::memory_order_acq_rel)) continue;
      const bool ok = load(entries_[size_t(i)]);
      states_[i].store(ok ? kReady : kFailed, std::memory_order_release);
      states_[i].notify_all();
    }
  }

  std::vector<Entry>& entries_;
  const std::string& dir_;
  const int dfd_;
  const bool remove_;
  std::unique_ptr<std::atomic<int32_t>[]> states_;
  std::atomic<int32_t> next_{0};  // the next entry a worker claims
  std::atomic<bool> quit_{false};
  int32_t window_ = 4;
  std::vector<std::thread> workers_;
  // The workers on lent threads still running.
  struct Lent {
    std::mutex mu;
    std::condition_variable done;
    int running = 0;
  };
  std::shared_ptr<Lent> lent_;
  std::mutex poolMu_;
  std::vector<Bytes> pool_;
};

// The archive file, written front to back: the archive is one sequential
// stream (every entry's sizes and CRC are known before its local header is
// written).  Headers and small payloads are copied into a large buffer,
// large payloads are referenced where they lie, and about a megabyte is
// handed to the system per call (each call costs a time stamp update and a
// journal entry, so a call per entry would cost more than copying).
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
  bool Write(const void* data, size_t n) override {
    const auto* p = static_cast<const uint8_t*>(data);
    if (used_ + n > kBufferBytes) {
      if (!Flush()) return false;
      if (n >= kBufferBytes) return WriteAll(p, n);
    }
    std::memcpy(buf_.get() + used_, p, n);
    used_ += n;
    return true;
  }
  // A large payload is referenced, not copied: it must stay valid until the
  // next Flush (which Write may also call).
  bool WriteData(const void* data, size_t n) override {
    if (n < kCopyBelow) return Write(data, n);
    if (iov_.size() + 2 > kMaxIov && !Flush()) return false;
    markCopied();
    iov_.push_back({const_cast<void*>(data), n});
    referenced_ += n;
    ++references_;
    return true;
  }
  // Payloads referenced so far (a count that only grows).
  uint64_t References() const { return references_; }
  // Enough is gathered for one write call.
  bool Full() const { return used_ + referenced_ >= kBufferBytes || iov_.size() + 8 > kMaxIov; }
  // Writes what is gathered; referenced payloads may be released after it.
  bool Flush() {
    markCopied();
    bool ok = true;
    size_t at = 0;
    while (ok && at < iov_.size()) {
      const int count = int(std::min<size_t>(iov_.size() - at, IOV_MAX));
      const ssize_t w = ::writev(fd_, iov_.data() + at, count);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        errno_ = w < 0 ? errno : EIO;
        ok = false;
        break;
      }
      // Past the pieces written whole; a piece written in part is cut.
      size_t left = size_t(w);
      while (at < iov_.size() && left >= iov_[at].iov_len) left -= iov_[at++].iov_len;
      if (left > 0) {
        iov_[at].iov_base = static_cast<uint8_t*>(iov_[at].iov_base) + left;
        iov_[at].iov_len -= left;
      }
    }
    iov_.clear();
    used_ = copied_ = referenced_ = 0;
    return ok;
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
  static constexpr size_t kCopyBelow = 16 << 10;
  static constexpr size_t kMaxIov = 256;
  // The buffered bytes not yet in iov_ go there, in order.
  void markCopied() {
    if (used_ > copied_) iov_.push_back({buf_.get() + copied_, used_ - copied_});
    copied_ = used_;
  }
  bool WriteAll(const uint8_t* p, size_t n) { return plyframe::WriteAll(fd_, p, n, &errno_); }
  int fd_ = -1;
  int errno_ = 0;
  std::string path_, tmp_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t used_ = 0, copied_ = 0;  // buffered bytes; of them, those already in iov_
  std::vector<iovec> iov_;        // what the next flush writes, in order
  size_t referenced_ = 0;         // bytes of callers' payloads in iov_
  uint64_t references_ = 0;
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
                   const PackSettings& settings) {
  err->clear();
  // List the directory; a failure leaves an archive with no entries.
  struct Listed {
    std::string name;
    unsigned char type;
  };
  std::vector<Listed> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* de = ::readdir(d)) {
      std::string n = de->d_name;
      if (n == "." || n == "..") continue;
      names.push_back({std::move(n), de->d_type});
    }
    ::closedir(d);
  } else {
    *err = "list " + dir + ": " + std::strerror(errno);
  }
  std::sort(names.begin(), names.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });

  // Entries up to the first name that is not a regular file (a symbolic
  // link counts by what it names); one that cannot be opened or read ends
  // packing when its turn comes.  Each is stat'ed when it is opened, on the
  // loading threads.
  std::vector<Entry> entries;
  entries.reserve(names.size());
  const int dfd = names.empty() ? -1 : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (auto& [n, type] : names) {
    bool regular = type == DT_REG && dfd >= 0;
    int error = dfd >= 0 ? EISDIR : errno;
    if (!regular && (type == DT_LNK || type == DT_UNKNOWN) && dfd >= 0) {
      struct stat st;
      const bool found = ::fstatat(dfd, n.c_str(), &st, 0) == 0;
      regular = found && S_ISREG(st.st_mode);
      if (!found) error = errno;
    }
    if (!regular) {
      if (err->empty()) *err = "open " + dir + "/" + n + ": " + std::strerror(error);
      break;
    }
    Entry e;
    e.name = std::move(n);
    entries.push_back(std::move(e));
  }

  if (entries.empty()) {
    if (dfd >= 0) ::close(dfd);
    // Keep a listing error in *err even when the empty archive was written.
    std::string writeErr;
    if (!WriteEmptyArchive(zipPath, &writeErr)) {
      if (err->empty()) *err = writeErr;
      return false;
    }
    return err->empty();
  }

  ArchiveFile out;
  if (!out.Create(zipPath, err)) {
    ::close(dfd);
    return false;
  }

  // Local header and data of each entry in order, as the loading threads
  // finish them; an entry whose file cannot be read ends packing there, and
  // the archive is closed with the entries before it.
  bool writeOk = true, stopped = false;
  {
    Packer packer(entries, dir, dfd, settings.removePacked, settings.lendThread);
    ZipWriter zip(out);
    // Entries whose payload the archive file references until its next
    // flush (the others' are copied, and their buffers go back at once).
    std::vector<size_t> held;
    const auto flush = [&] {
      const bool ok = out.Flush();
      for (size_t h : held) packer.release(h);
      held.clear();
      return ok;
    };
    size_t i = 0;
    for (; i < entries.size() && writeOk; ++i) {
      if (settings.stop != nullptr && settings.stop->load()) {
        stopped = true;
        break;
      }
      Entry& e = entries[i];
      if (!packer.ensure(i)) {
        if (err->empty()) *err = e.error;
        break;
      }
      const ZipEntry z{e.name, e.crc, e.size, e.data.size, e.mtime, uint32_t(e.mode)};
      const uint64_t references = out.References();
      writeOk = e.stored ? zip.AddStored(z, e.data.p.get()) : zip.Add(z, e.data.p.get());
      if (out.References() != references)
        held.push_back(i);
      else
        packer.release(i);
      if (writeOk && (out.Full() || held.size() >= size_t(Packer::kMaxHeld))) writeOk = flush();
    }
    writeOk = flush() && writeOk;
    if (writeOk && !stopped) writeOk = zip.Finish();
  }
  ::close(dfd);
  if (stopped) {
    *err = "packing stopped";
    out.Discard();
    return false;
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

}  // namespace plyframe
