// Strict streaming pull tokenizer for SVG slice documents.
//
// Reads the file strictly forward in bounded chunks through a namespace-aware
// XML parser and hands the start elements that matter to the caller one at a
// time, in document order: "g" (a layer starts) and "polygon" (its "points"
// and "style" attributes).  Other start elements, text, comments and end tags
// are not reported.  So that a caller can check for a stop request at least
// once per chunk, a chunk that yields nothing is reported as one Other token.
//
// Names are compared by local name: any namespace, or none, is accepted.
//
// Safety: no external DTD or external entity is ever opened (the file is the
// only input), the parser's entity amplification protection stays on, and the
// parser's own memory is capped; the queue of pending tokens is bounded by
// suspending the parser.  A document that is not well-formed (or that breaks
// one of these limits) ends the stream at its first error: every token in
// front of the error is still delivered, then Next() returns false and
// Failed() tells why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plyframe/svg.h"

namespace plyframe {

enum class SvgToken : uint8_t { Other, Group, Polygon };

class SvgTokenizer {
 public:
  // parserMemoryBytes caps the parser's own allocations (see kParserMemoryBytes).
  explicit SvgTokenizer(size_t parserMemoryBytes = kParserMemoryBytes);
  ~SvgTokenizer();
  SvgTokenizer(const SvgTokenizer&) = delete;
  SvgTokenizer& operator=(const SvgTokenizer&) = delete;

  // Opens path for reading.  On failure returns false and sets *err to a
  // message naming the path and the system error.
  bool Open(const std::string& path, std::string* err);

  // Advances to the next token; false once the document has ended or the
  // first error was met (and on every later call).
  bool Next();
  // The current token (valid after Next() returned true).
  SvgToken Kind() const { return kind_; }
  // The current polygon's attributes; valid while Kind() is Polygon, until
  // the next call of Next().
  const PolygonStruct& Polygon() const { return queue_[cur_].poly; }

  // True when the stream ended at an error instead of the document's end.
  bool Failed() const { return failed_; }
  // Why it failed, with the line and column where the parser stopped.
  const std::string& Error() const { return error_; }

  // Largest block read and handed to the parser at once, bytes.
  static constexpr size_t kChunkBytes = 64 * 1024;
  // Cap on the parser's own allocations (token buffer, attribute values,
  // entity tables), bytes.  A start tag must fit in about a quarter of it.
  static constexpr size_t kParserMemoryBytes = size_t{512} << 20;

  struct Queued {
    SvgToken kind = SvgToken::Other;
    PolygonStruct poly;
  };
  struct Budget;  // accounting of the parser's memory

 private:
  static void onStart(void* self, const char* name, const char** atts);
  void feed();
  void fail(const std::string& why);

  int fd_ = -1;
  void* parser_ = nullptr;  // XML_Parser
  size_t memoryCap_;
  Budget* budget_ = nullptr;
  // Tokens reported by the parser and not yet delivered.  The parser is fed
  // only once all are delivered and is suspended when too many pile up, so
  // the queue holds one chunk's worth at most; entries are reused.
  std::vector<Queued> queue_;
  size_t queued_ = 0;       // entries in use
  size_t next_ = 0;         // entry to deliver next
  size_t cur_ = 0;          // entry delivered last
  size_t queuedBytes_ = 0;  // attribute bytes in use
  bool stopRequested_ = false;
  SvgToken kind_ = SvgToken::Other;
  uint64_t fedBytes_ = 0;  // bytes handed to the parser so far
  bool suspended_ = false;
  bool finalFed_ = false;
  bool ended_ = false;
  bool failed_ = false;
  std::string error_;
};

}  // namespace plyframe
