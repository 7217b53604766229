#include "svg/svg_tokenizer.h"

#include <expat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "base/regular_file.h"

#include "base/xml_budget.h"

namespace plyframe {

struct SvgTokenizer::Budget : XmlBudget {};

namespace {

using BudgetScope = XmlBudgetScope;

// Separates namespace URI and local name in the names the parser reports.
// A control character cannot occur in an XML name or a namespace URI.
constexpr XML_Char kNsSep = '\x01';

std::string_view localName(const char* name) {
  const char* s = std::strrchr(name, kNsSep);
  return s ? std::string_view(s + 1) : std::string_view(name);
}

// The parser is suspended once this much is waiting to be delivered.
constexpr size_t kMaxQueued = 1024;
constexpr size_t kMaxQueuedBytes = size_t{4} << 20;
// Attribute strings bigger than this are released when their slot is reused,
// so a few huge polygons do not stay allocated for the rest of the document.
constexpr size_t kKeepCapacity = size_t{256} << 10;
// Upper bound of one read, bytes (an unfinished token is at most the parser's
// memory cap anyway).
constexpr size_t kMaxReadBytes = size_t{256} << 20;

XML_Parser P(void* p) { return static_cast<XML_Parser>(p); }

}  // namespace

SvgTokenizer::SvgTokenizer(size_t parserMemoryBytes) : memoryCap_(parserMemoryBytes) {}

SvgTokenizer::~SvgTokenizer() {
  if (parser_) {
    BudgetScope scope(budget_);
    XML_ParserFree(P(parser_));
  }
  delete budget_;
  if (fd_ >= 0) ::close(fd_);
}

bool SvgTokenizer::Open(const std::string& path, std::string* err) {
  fd_ = OpenRegularFile(path, err);
  if (fd_ < 0) return false;
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  budget_ = new Budget{{0, memoryCap_, false}};
  {
    BudgetScope scope(budget_);
    parser_ = XML_ParserCreate_MM(nullptr, XmlBudgetSuite(), &kNsSep);
  }
  if (!parser_) {
    ::close(fd_);
    fd_ = -1;
    if (err) *err = "open " + path + ": out of memory";
    return false;
  }
  XML_Parser p = P(parser_);
  XML_SetUserData(p, this);
  XML_SetStartElementHandler(p, &SvgTokenizer::onStart);
  // External DTDs and parameter entities are never read; with no external
  // entity handler installed, references to external entities are skipped.
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  return true;
}

void SvgTokenizer::onStart(void* self, const char* name, const char** atts) {
  auto* t = static_cast<SvgTokenizer*>(self);
  const std::string_view local = localName(name);
  SvgToken kind;
  if (local == "g") {
    kind = SvgToken::Group;
  } else if (local == "polygon") {
    kind = SvgToken::Polygon;
  } else {
    return;
  }
  try {
    if (t->queued_ == t->queue_.size()) t->queue_.emplace_back();
    Queued& q = t->queue_[t->queued_];
    q.kind = kind;
    if (kind == SvgToken::Polygon) {
      q.poly.Points.clear();
      q.poly.Fill.clear();
      for (const char** a = atts; a[0]; a += 2) {
        const std::string_view attr = localName(a[0]);
        if (attr == "points") {
          q.poly.Points.assign(a[1]);
        } else if (attr == "style") {
          q.poly.Fill.assign(a[1]);
        }
      }
      t->queuedBytes_ += q.poly.Points.size() + q.poly.Fill.size();
    }
    ++t->queued_;
  } catch (const std::bad_alloc&) {
    t->error_ = "out of memory";
    XML_StopParser(P(t->parser_), XML_FALSE);
    return;
  }
  if (!t->stopRequested_ && (t->queued_ >= kMaxQueued || t->queuedBytes_ >= kMaxQueuedBytes)) {
    t->stopRequested_ = XML_StopParser(P(t->parser_), XML_TRUE) == XML_STATUS_OK;
  }
}

void SvgTokenizer::fail(const std::string& why) {
  failed_ = true;
  ended_ = true;
  error_ = why;
}

void SvgTokenizer::feed() {
  XML_Parser p = P(parser_);
  BudgetScope scope(budget_);
  stopRequested_ = false;
  XML_Status st;
  if (suspended_) {
    st = XML_ResumeParser(p);
  } else {
    // The parser keeps an unfinished token (a long start tag) and scans it
    // again from its start with each new chunk.  Reading at least as many
    // new bytes as are pending keeps that re-scanning linear overall.
    const XML_Index at = XML_GetCurrentByteIndex(p);
    uint64_t pending = 0;
    if (at >= 0 && fedBytes_ > static_cast<uint64_t>(at)) pending = fedBytes_ - static_cast<uint64_t>(at);
    const size_t want = static_cast<size_t>(std::clamp<uint64_t>(pending, kChunkBytes, kMaxReadBytes));
    void* buf = XML_GetBuffer(p, static_cast<int>(want));
    if (!buf) {
      fail(budget_->exceeded ? "document needs more parser memory than allowed" : "out of memory");
      return;
    }
    ssize_t got;
    do {
      got = ::read(fd_, buf, want);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      fail(std::string("read error: ") + std::strerror(errno));
      return;
    }
    finalFed_ = got == 0;
    fedBytes_ += static_cast<uint64_t>(got);
    st = XML_ParseBuffer(p, static_cast<int>(got), finalFed_ ? XML_TRUE : XML_FALSE);
  }
  if (st == XML_STATUS_SUSPENDED) {
    suspended_ = true;
    return;
  }
  suspended_ = false;
  if (st == XML_STATUS_ERROR) {
    const XML_Error code = XML_GetErrorCode(p);
    std::string why;
    if (code == XML_ERROR_ABORTED && !error_.empty()) {
      why = error_;
    } else if (code == XML_ERROR_NO_MEMORY && budget_->exceeded) {
      why = "document needs more parser memory than allowed";
    } else {
      const char* s = XML_ErrorString(code);
      why = s ? s : "parse error";
    }
    fail("at line " + std::to_string(XML_GetCurrentLineNumber(p)) + " column " +
         std::to_string(XML_GetCurrentColumnNumber(p) + 1) + ": " + why);
    return;
  }
  if (finalFed_) ended_ = true;
}

bool SvgTokenizer::Next() {
  if (!parser_) return false;  // not open
  for (;;) {
    if (next_ < queued_) {
      cur_ = next_++;
      kind_ = queue_[cur_].kind;
      return true;
    }
    // Everything fed so far is delivered: recycle the queue, then feed.
    for (size_t i = 0; i < queued_; ++i) {
      PolygonStruct& poly = queue_[i].poly;
      if (poly.Points.capacity() > kKeepCapacity) std::string().swap(poly.Points);
      if (poly.Fill.capacity() > kKeepCapacity) std::string().swap(poly.Fill);
    }
    cur_ = next_ = queued_ = 0;
    queuedBytes_ = 0;
    if (ended_) return false;
    feed();
    if (queued_ == 0 && !ended_) {
      kind_ = SvgToken::Other;  // a chunk without tokens: the caller gets a turn
      return true;
    }
  }
}

}  // namespace plyframe
