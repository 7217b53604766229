/*
 * Reads parts of a ZIP package and pushes their bytes through an XML parser. Open takes a file
 * descriptor and ties it to an archive handle, and it must succeed before StartPart or Stream is
 * called, since both use the library table and the handle it sets. StartPart is itself a client of
 * Stream: it parses the relationships part with callbacks that pick out the model's name. Stream
 * looks the name up and leaves the transfer to feed. Failures are recorded in the shared
 * MeshReading, and the byte count runs on from part to part.
 */
#include "mesh/threemf_package.h"

#include <dlfcn.h>
#include <isa-l/igzip_lib.h>
#include <unistd.h>

#include <algorithm>
#include <type_traits>
#include <vector>

#include "base/regular_file.h"

namespace plyframe {

namespace {

constexpr std::string_view kModelRelType = "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel";
constexpr std::string_view kRelsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kRelsPart = "_rels/.rels";

// Sticks at the maximum instead of wrapping, so a huge declared size cannot come out as a small
// sum: UINT64_MAX - 1 plus 5 gives UINT64_MAX.
uint64_t satAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

int hexDigit(char h) {
  if (h >= '0' && h <= '9') return h - '0';
  if (h >= 'a' && h <= 'f') return h - 'a' + 10;
  if (h >= 'A' && h <= 'F') return h - 'A' + 10;
  return -1;
}

}  // namespace

// The static initialiser runs once, also with several threads calling, and its result is kept:
// after a failed load later calls return null without trying again. The handle h is not closed,
// because the pointers in z lead into the loaded library.
const ZipLibrary* ZipLibrary::Get() {
  static const ZipLibrary* const lib = [] () -> const ZipLibrary* {
    void* h = ::dlopen(PLYFRAME_LIBZIP_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return nullptr;
    static ZipLibrary z;
    bool all = true;
    // The cast takes its type from the field, so the compiler cannot notice a symbol name that
    // belongs to another function; keep each pair in step. One missing symbol makes the whole
    // table unusable.
    const auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(h, name));
      all = all && fn != nullptr;
    };
    bind(z.fdopen, "zip_fdopen");
    bind(z.discard, "zip_discard");
    bind(z.errorInitWithCode, "zip_error_init_with_code");
    bind(z.errorStrerror, "zip_error_strerror");
    bind(z.errorFini, "zip_error_fini");
    bind(z.getError, "zip_get_error");
    bind(z.nameLocate, "zip_name_locate");
    bind(z.statInit, "zip_stat_init");
    bind(z.statIndex, "zip_stat_index");
    bind(z.fopenIndex, "zip_fopen_index");
    bind(z.fread, "zip_fread");
    bind(z.fileStrerror, "zip_file_strerror");
    bind(z.fclose, "zip_fclose");
    return all ? &z : nullptr;
  }();
  return lib;
}

// Discard closes the archive without writing anything back. Get cannot be null here, as a handle
// exists only after Open has found the library.
void ThreeMFPackage::ZipCloser::operator()(zip_t* z) const { ZipLibrary::Get()->discard(z); }

namespace {
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { ZipLibrary::Get()->fclose(f); }
};
}  // namespace

bool ResolvePartName(std::string_view target, std::string* part) {
  target = TrimXml(target);
  // A scheme ("http:", "file:") or a host ("//host/...") names something
  // outside the package.
  const size_t colon = target.find(':');
  // A colon counts as a scheme only before the first "/", "?" or "#". "a:b" is refused (no such
  // character, so npos > 1), while "/3D/a:b.model" passes, its slash at 0 being ahead of the
  // colon.
  if (colon != std::string_view::npos && target.find_first_of("/?#") > colon) return false;
  if (target.starts_with("//")) return false;
  std::vector<std::string> segments;
  size_t i = 0;
  // The bound is inclusive, so an empty target or a trailing "/" gives one last empty segment,
  // which is dropped below; i then becomes size + 1 and ends the loop.
  while (i <= target.size()) {
    const size_t end = std::min(target.find('/', i), target.size());
    std::string seg;
    for (size_t k = i; k < end; ++k) {
      // An escape must lie wholly inside its segment; otherwise the "%" is kept as it is. "%41"
      // becomes 4 * 16 + 1 = 65, "A".
      if (target[k] == '%' && k + 2 < end && hexDigit(target[k + 1]) >= 0 && hexDigit(target[k + 2]) >= 0) {
        seg += static_cast<char>(hexDigit(target[k + 1]) * 16 + hexDigit(target[k + 2]));
        k += 2;
      } else {
        seg += target[k];
      }
    }
    // Compared after decoding, so "%2E%2E" climbs like "..". "/3D/../a//b.model" gives
    // "a/b.model".
    if (seg == "..") {
      if (segments.empty()) return false;  // above the package root
      segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(std::move(seg));
    }
    i = end + 1;
  }
  if (segments.empty()) return false;
  // Written only once the whole reference has resolved: on false, *part keeps its old value.
  part->clear();
  for (const std::string& s : segments) {
    if (!part->empty()) *part += '/';
    *part += s;
  }
  return true;
}

bool ThreeMFPackage::Open(const std::string& path) {
  std::string err;
  const int fd = OpenRegularFile(path, &err);
  if (fd < 0) return in_.OpenFailed(err);
  zip_ = ZipLibrary::Get();
  if (!zip_) {
    ::close(fd);
    return in_.OpenFailed("open " + path + ": the ZIP library " PLYFRAME_LIBZIP_SONAME " cannot be loaded");
  }
  int code = 0;
  zip_t* z = zip_->fdopen(fd, 0, &code);  // owns fd from here on, when it succeeds
  if (!z) {
    ::close(fd);
    // The message is copied into a string before errorFini, which may free the text it came from.
    zip_error_t e;
    zip_->errorInitWithCode(&e, code);
    std::string msg = zip_->errorStrerror(&e);
    zip_->errorFini(&e);
    return in_.OpenFailed("open " + path + ": " + msg);
  }
  archive_.reset(z);
  return true;
}

bool ThreeMFPackage::Stream(const std::string& part, XmlStream& xml) {
  zip_t* z = archive_.get();
  const zip_int64_t index = zip_->nameLocate(z, part.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return in_.Refuse("the package has no part " + Quoted(part));
  return feed(part, index, xml);
}

bool ThreeMFPackage::feed(const std::string& part, zip_int64_t index, XmlStream& xml) {
  zip_t* z = archive_.get();
  zip_stat_t st;
  zip_->statInit(&st);
  // If the stat fails, st.valid stays 0 from statInit: this check is skipped and the entry is read
  // through libzip. The min keeps the reported allowance from wrapping below zero.
  if (zip_->statIndex(z, zip_uint64_t(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
      satAdd(bytes_, st.size) > maxPartBytes_)
    return in_.Refuse(part + " claims " + std::to_string(st.size) + " bytes decompressed, more than the " +
                      std::to_string(maxPartBytes_ - std::min(bytes_, maxPartBytes_)) + " allowed");
  // Deflate entries are inflated here (isa-l, checked against the entry's
  // CRC), everything else through libzip.
  const bool raw = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_DEFLATE &&
                   (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method == ZIP_EM_NONE &&
                   (st.valid & ZIP_STAT_CRC);
  // With ZIP_FL_COMPRESSED libzip hands out the entry's bytes still deflated; with 0 it
  // decompresses them itself.
  std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_->fopenIndex(z, zip_uint64_t(index), raw ? ZIP_FL_COMPRESSED : 0));
  if (!f) return in_.Refuse(part + ": " + zip_->errorStrerror(zip_->getError(z)));
  std::unique_ptr<inflate_state> inf;
  std::vector<uint8_t> in;
  bool inEnd = false;
  if (raw) {
    inf = std::make_unique<inflate_state>();
    isal_inflate_init(inf.get());
    // The CRC of the output is computed along the way, with no gzip header expected in the input.
    inf->crc_flag = ISAL_GZIP_NO_HDR;
    in.resize(XmlStream::kChunkBytes);
  }
  for (;;) {
    if (in_.StopRequested()) return in_.Stopped();
    size_t want = 0;
    void* buf = xml.Buffer(&want);
    if (!buf) return in_.Refuse(part + ": " + xml.Error());
    uint64_t got = 0;
    if (!raw) {
      const zip_int64_t n = zip_->fread(f.get(), buf, want);
      if (n < 0) return in_.Refuse(part + ": " + zip_->fileStrerror(f.get()));
      got = uint64_t(n);
    } else {
      inf->next_out = static_cast<uint8_t*>(buf);
      inf->avail_out = uint32_t(std::min<size_t>(want, UINT32_MAX));
      // Runs until the buffer is full or the stream has finished, so got is 0 only after the final
      // block. A short fill would otherwise be taken for the end of the part.
      while (inf->avail_out > 0 && inf->block_state != ISAL_BLOCK_FINISH) {
        if (inf->avail_in == 0 && !inEnd) {
          const zip_int64_t n = zip_->fread(f.get(), in.data(), in.size());
          if (n < 0) return in_.Refuse(part + ": " + zip_->fileStrerror(f.get()));
          inEnd = n == 0;
          inf->next_in = in.data();
          inf->avail_in = uint32_t(n);
        }
        const uint32_t before = inf->avail_out;
        if (isal_inflate(inf.get()) != ISAL_DECOMP_OK) return in_.Refuse(part + ": damaged compressed data");
        // Input being used up is not enough to call the data truncated, since the inflater may
        // still hold output; it must also have produced nothing in this call.
        if (inEnd && inf->avail_in == 0 && inf->avail_out == before && inf->block_state != ISAL_BLOCK_FINISH)
          return in_.Refuse(part + ": compressed data ends early");
      }
      got = want - inf->avail_out;
      // The CRC is complete only in the round that yields no more bytes, so it is compared there,
      // before the parser is told that the document has ended.
      if (got == 0 && inf->crc != st.crc) return in_.Refuse(part + ": CRC error");
    }
    bytes_ += got;
    if (bytes_ > maxPartBytes_)
      return in_.Refuse(part + " decompresses to more than the " + std::to_string(maxPartBytes_) + " bytes allowed");
    const bool last = got == 0;
    if (!xml.Parse(size_t(got), last)) {
      // A callback may already have recorded the failure; it is kept rather than replaced by the
      // parser's message.
      if (in_.Kind() != MeshReading::Failure::None) return false;  // refused by a callback
      return in_.Refuse(part + " " + xml.Error());
    }
    // A callback can also refuse while Parse itself succeeds.
    if (in_.Kind() != MeshReading::Failure::None) return false;
    if (last) return true;
  }
}

bool ThreeMFPackage::StartPart(std::string* part) {
  bool found = false;
  int depth = 0;
  // The callbacks need the stream they are passed to, which does not exist yet; self is set after
  // construction and before Stream runs them.
  XmlStream* self = nullptr;
  XmlStream xml(
      [&](std::string_view ns, std::string_view local, const char** atts) {
        XmlStream& x = *self;
        // Counted ahead of every early return, to stay paired with the decrement in the end
        // callback.
        ++depth;
        if (x.Stopping()) return;
        if (depth == 1) {
          if (local != "Relationships" || (!ns.empty() && ns != kRelsNs))
            x.Fail("the root element is not <Relationships>");
          return;
        }
        if (depth != 2 || local != "Relationship") return;
        const char* type = XmlStream::Attr(atts, "Type");
        const char* target = XmlStream::Attr(atts, "Target");
        if (!type || TrimXml(type) != kModelRelType) return;
        if (!target) return x.Fail("the 3D model relationship has no Target");
        const char* mode = XmlStream::Attr(atts, "TargetMode");
        std::string name;
        if ((mode && TrimXml(mode) == "External") || !ResolvePartName(target, &name))
          return x.Fail("the start part " + Quoted(target) + " lies outside the package");
        // Tested after the target has been resolved, so a second model relationship that leaves
        // the package is still an error, not a warning.
        if (found) {
          in_.Warn(std::string(kRelsPart) + " line " + std::to_string(x.Line()) + ": a second start part " +
                   Quoted(name) + " is passed over; " + Quoted(*part) + " is used");
          return;
        }
        *part = std::move(name);
        found = true;
      },
      [&](std::string_view, std::string_view) { --depth; });
  self = &xml;
  // *part may already be set when this fails, for instance on damage after the relationship; use
  // it only when true is returned.
  if (!Stream(kRelsPart, xml)) return false;
  if (!found) return in_.Refuse("the package names no 3D model part in " + std::string(kRelsPart));
  return true;
}

}  // namespace plyframe
