#include "cli/archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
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
  isal_zstream s;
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

struct SourceCtx {
  Packer* packer;
  Entry* entry;
  size_t index;
  zip_error_t error;
};

zip_int64_t SourceCallback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* c = static_cast<SourceCtx*>(ud);
  Entry& e = *c->entry;
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      if (!c->packer->ensure(c->index)) {
        zip_error_set(&c->error, ZIP_ER_READ, EIO);
        return -1;
      }
      e.readPos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      size_t n = std::min<size_t>(len, e.data.size - e.readPos);
      if (n) std::memcpy(data, e.data.p.get() + e.readPos, n);
      e.readPos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      c->packer->release(c->index);
      return 0;
    case ZIP_SOURCE_STAT: {
      if (!c->packer->ensure(c->index)) {
        zip_error_set(&c->error, ZIP_ER_READ, EIO);
        return -1;
      }
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                  ZIP_STAT_MTIME | ZIP_STAT_ENCRYPTION_METHOD;
      st->size = e.size;
      st->comp_size = e.data.size;
      st->comp_method = ZIP_CM_DEFLATE;
      st->encryption_method = ZIP_EM_NONE;
      st->crc = e.crc;
      st->mtime = e.mtime;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&c->error, data, len);
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&c->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

std::string ZipErrorText(zip_error_t* ze) { return zip_error_strerror(ze); }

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

  int zerr = 0;
  zip_t* za = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
  if (!za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, zerr);
    *err = "create " + zipPath + ": " + ZipErrorText(&ze);
    zip_error_fini(&ze);
    return false;
  }

  Packer packer(entries);
  std::deque<SourceCtx> ctxs;  // stable addresses for the callbacks
  for (size_t i = 0; i < entries.size(); ++i) {
    ctxs.push_back(SourceCtx{&packer, &entries[i], i, {}});
    SourceCtx& c = ctxs.back();
    zip_error_init(&c.error);
    zip_source_t* src = zip_source_function(za, SourceCallback, &c);
    if (!src) break;
    zip_int64_t idx = zip_file_add(za, entries[i].name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(src);
      if (err->empty()) *err = "add " + entries[i].name + ": " + zip_strerror(za);
      break;
    }
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(entries[i].mode) << 16);
    zip_file_set_mtime(za, static_cast<zip_uint64_t>(idx), entries[i].mtime, 0);
  }

  bool ok = true;
  if (zip_close(za) != 0) {
    std::string why = zip_strerror(za);
    for (auto& e : entries)
      if (e.state == Entry::Failed) why += " (" + e.error + ")";
    *err = "write " + zipPath + ": " + why;
    zip_discard(za);
    ok = false;
  }
  for (auto& c : ctxs) zip_error_fini(&c.error);
  return ok && err->empty();
}

}  // namespace plyframe::cli
