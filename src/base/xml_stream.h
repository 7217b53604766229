// Hardened streaming XML for package parts: the caller pushes the part's bytes
// in chunks as it reads them, and start and end elements come back through
// two callbacks with their namespace and local name.  The text is never held
// whole.
//
// Safety: a document type declaration (and with it every entity declaration
// and external DTD) is refused outright, so nothing but the pushed bytes is
// ever read and no entity can amplify; the parser's own memory is capped
// (a start tag must fit in a fraction of the cap); the element nesting depth
// is bounded.  The first error ends the stream: Push returns false from then
// on and Error() tells why, with the line where the parser stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace plyframe {

class XmlStream {
 public:
  // Attributes as the parser gives them: name, value, name, value, ..., null.
  // A qualified attribute's name is its namespace, '\x01', local name.
  using StartFn = std::function<void(std::string_view ns, std::string_view local, const char** atts)>;
  using EndFn = std::function<void(std::string_view ns, std::string_view local)>;
  // A namespace declaration: prefix empty for the default namespace.
  using NamespaceFn = std::function<void(std::string_view prefix, std::string_view uri)>;

  static constexpr size_t kParserMemoryBytes = size_t{64} << 20;
  static constexpr int kMaxDepth = 256;
  static constexpr size_t kChunkBytes = 64 * 1024;

  XmlStream(StartFn start, EndFn end, size_t parserMemoryBytes = kParserMemoryBytes);
  ~XmlStream();
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;

  // Optional: reports every namespace declaration, right before the start
  // element that carries it.  Set before the first Parse.
  void OnNamespace(NamespaceFn fn);

  // A buffer for the next bytes of the document, *n bytes long (at least
  // kChunkBytes; more while the parser holds an unfinished token, so that
  // re-scanning it with every chunk stays linear overall), then handed over
  // by Parse(got, last).  Null when the stream has failed.
  void* Buffer(size_t* n);
  // Parses the got bytes just written into Buffer; last marks the end of the
  // document.  False once the stream has failed.
  bool Parse(size_t got, bool last);

  // From inside a callback: ends the stream with this reason (the line of the
  // element is put in front of it).
  void Fail(const std::string& why);

  // True once Fail was called (the parser may still report an element or two).
  bool Stopping() const { return !reason_.empty(); }
  bool Failed() const { return failed_; }
  const std::string& Error() const { return error_; }
  // Line of the element being reported (inside a callback), from 1.
  uint64_t Line() const;

  // Attribute value by unqualified local name (nullptr when missing).
  static const char* Attr(const char** atts, std::string_view name);
  // Attribute value by namespace and local name (nullptr when missing).
  static const char* Attr(const char** atts, std::string_view ns, std::string_view name);

  struct Budget;

 private:
  static void onStart(void* self, const char* name, const char** atts);
  static void onEnd(void* self, const char* name);
  static void onNamespace(void* self, const char* prefix, const char* uri);
  static void onDoctype(void* self, const char*, const char*, const char*, int);
  static void onEntity(void* self, const char*, int, const char*, int, const char*, const char*, const char*,
                       const char*);
  void failFromParser();

  StartFn start_;
  EndFn end_;
  NamespaceFn namespace_;
  void* parser_ = nullptr;  // XML_Parser
  Budget* budget_ = nullptr;
  int depth_ = 0;
  uint64_t fed_ = 0;  // bytes handed to the parser so far
  bool failed_ = false;
  std::string reason_;  // set by Fail before the parser stops
  std::string error_;
};

}  // namespace plyframe
