/*
 * Feeds a document to expat in chunks and turns its events into calls of the owner's callbacks.
 * The caller alternates Buffer, which lends parser memory to fill, and Parse, which runs the
 * static handlers on it; these get the object back from the user data pointer. A handler that
 * calls Fail stores a reason and stops the parser, and Parse then builds the final error from it.
 * Once failed_ is set, Buffer and Parse refuse further work.
 */
#include "base/xml_stream.h"

#include <expat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/xml_budget.h"

namespace plyframe {

struct XmlStream::Budget : XmlBudget {};

namespace {

using BudgetScope = XmlBudgetScope;

// Separates namespace and local name in the names the parser reports; a
// control character cannot occur in a name or a namespace URI.
constexpr XML_Char kNsSep = '\x01';

// Splits at the last separator: "urn:a", '\x01', "item" gives "urn:a" and "item", and a plain
// "item" gets an empty namespace. Both views point into name, so they live no longer than it does.
void splitName(const char* name, std::string_view* ns, std::string_view* local) {
  const char* s = std::strrchr(name, kNsSep);
  if (!s) {
    *ns = {};
    *local = name;
  } else {
    *ns = std::string_view(name, s - name);
    *local = s + 1;
  }
}

XML_Parser P(void* p) { return static_cast<XML_Parser>(p); }

}  // namespace

XmlStream::XmlStream(StartFn start, EndFn end, size_t parserMemoryBytes)
    : start_(std::move(start)), end_(std::move(end)) {
  budget_ = new Budget{{0, parserMemoryBytes, false}};
  BudgetScope scope(budget_);
  parser_ = XML_ParserCreate_MM(nullptr, XmlBudgetSuite(), &kNsSep);
  // The object still exists in the failed state, with no parser behind it.
  if (!parser_) {
    failed_ = true;
    error_ = "out of memory";
    return;
  }
  XML_Parser p = P(parser_);
  XML_SetUserData(p, this);
  XML_SetElementHandler(p, &XmlStream::onStart, &XmlStream::onEnd);
  XML_SetStartDoctypeDeclHandler(p, &XmlStream::onDoctype);
  XML_SetEntityDeclHandler(p, &XmlStream::onEntity);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
}

XmlStream::~XmlStream() {
  if (parser_) {
    BudgetScope scope(budget_);
    XML_ParserFree(P(parser_));
  }
  // Deleted after the parser, because freeing its blocks still credits this budget through their
  // headers.
  delete budget_;
}

uint64_t XmlStream::Line() const { return parser_ ? XML_GetCurrentLineNumber(P(parser_)) : 0; }

void XmlStream::Fail(const std::string& why) {
  // The first reason wins; later calls change nothing.
  if (!reason_.empty()) return;
  reason_ = why;
  // XML_FALSE makes the stop final rather than a pause, so the running parse call ends with
  // XML_ERROR_ABORTED.
  XML_StopParser(P(parser_), XML_FALSE);
}

void XmlStream::onStart(void* self, const char* name, const char** atts) {
  auto* x = static_cast<XmlStream*>(self);
  // Depth 256 passes and 257 fails. The count rises even for a refused element, so an end event
  // still delivered for it keeps the balance.
  if (++x->depth_ > kMaxDepth) {
    x->Fail("elements nested deeper than " + std::to_string(kMaxDepth));
    return;
  }
  std::string_view ns, local;
  splitName(name, &ns, &local);
  // Running out of memory becomes a stream failure here instead of unwinding through the parser's
  // C code.
  try {
    x->start_(ns, local, atts);
  } catch (const std::bad_alloc&) {
    x->Fail("out of memory");
  }
}

void XmlStream::onEnd(void* self, const char* name) {
  auto* x = static_cast<XmlStream*>(self);
  --x->depth_;
  std::string_view ns, local;
  splitName(name, &ns, &local);
  try {
    if (x->end_) x->end_(ns, local);
  } catch (const std::bad_alloc&) {
    x->Fail("out of memory");
  }
}

void XmlStream::OnNamespace(NamespaceFn fn) {
  namespace_ = std::move(fn);
  // An empty function removes the handler, so onNamespace can call namespace_ without testing it.
  if (parser_) XML_SetStartNamespaceDeclHandler(P(parser_), namespace_ ? &XmlStream::onNamespace : nullptr);
}

void XmlStream::onNamespace(void* self, const char* prefix, const char* uri) {
  auto* x = static_cast<XmlStream*>(self);
  try {
    // Expat passes a null prefix for the default namespace and a null URI when a declaration is
    // undone.
    x->namespace_(prefix ? prefix : "", uri ? uri : "");
  } catch (const std::bad_alloc&) {
    x->Fail("out of memory");
  }
}

void XmlStream::onDoctype(void* self, const char*, const char*, const char*, int) {
  static_cast<XmlStream*>(self)->Fail("document type declarations are not allowed");
}

void XmlStream::onEntity(void* self, const char*, int, const char*, int, const char*, const char*,
                         const char*, const char*) {
  static_cast<XmlStream*>(self)->Fail("entity declarations are not allowed");
}

void* XmlStream::Buffer(size_t* n) {
  if (failed_) return nullptr;
  BudgetScope scope(budget_);
  // The index marks where the current event starts, so bytes fed beyond it belong to an unfinished
  // token. With 300000 fed and index 100000, the next buffer is 200000 bytes; with 10 pending it
  // is kChunkBytes. The cap must be at least kChunkBytes, since clamp needs ordered bounds.
  const XML_Index at = XML_GetCurrentByteIndex(P(parser_));
  uint64_t pending = 0;
  if (at >= 0 && fed_ > static_cast<uint64_t>(at)) pending = fed_ - static_cast<uint64_t>(at);
  // The parser's memory cap bounds an unfinished token anyway.
  *n = static_cast<size_t>(std::clamp<uint64_t>(pending, kChunkBytes, budget_->cap));
  void* b = XML_GetBuffer(P(parser_), static_cast<int>(std::min<size_t>(*n, INT32_MAX)));
  if (!b) {
    failed_ = true;
    error_ = budget_->exceeded ? "document needs more parser memory than allowed" : "out of memory";
  }
  return b;
}

bool XmlStream::Parse(size_t got, bool last) {
  if (failed_) return false;
  BudgetScope scope(budget_);
  fed_ += got;
  // Handlers run inside this call, so a Fail made by a callback surfaces here as an error status.
  if (XML_ParseBuffer(P(parser_), static_cast<int>(got), last ? XML_TRUE : XML_FALSE) != XML_STATUS_ERROR)
    return true;
  failFromParser();
  return false;
}

void XmlStream::failFromParser() {
  XML_Parser p = P(parser_);
  const XML_Error code = XML_GetErrorCode(p);
  std::string why;
  // Our own reason comes before expat's generic abort text. Expat reports a refused charge and a
  // failed malloc alike as XML_ERROR_NO_MEMORY; the budget's flag tells them apart.
  if (code == XML_ERROR_ABORTED && !reason_.empty()) {
    why = reason_;
  } else if (code == XML_ERROR_NO_MEMORY && budget_->exceeded) {
    why = "document needs more parser memory than allowed";
  } else {
    const char* s = XML_ErrorString(code);
    why = s ? s : "parse error";
  }
  failed_ = true;
  error_ = "line " + std::to_string(XML_GetCurrentLineNumber(p)) + ": " + why;
}

const char* XmlStream::Attr(const char** atts, std::string_view name) {
  for (const char** a = atts; a[0]; a += 2)
    if (!std::strchr(a[0], kNsSep) && name == a[0]) return a[1];
  return nullptr;
}

// An empty ns finds unqualified attributes, since splitName gives those an empty namespace.
const char* XmlStream::Attr(const char** atts, std::string_view ns, std::string_view name) {
  for (const char** a = atts; a[0]; a += 2) {
    std::string_view n, l;
    splitName(a[0], &n, &l);
    if (n == ns && l == name) return a[1];
  }
  return nullptr;
}

}  // namespace plyframe
