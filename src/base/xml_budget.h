// A memory budget for an expat parser: the parser's allocations are charged
// to it while a scope names it, and fail once the cap would be exceeded, so
// that a hostile document ends with an error instead of exhausting memory.
#pragma once

#include <expat.h>

#include <cstddef>

namespace plyframe {

struct XmlBudget {
  size_t used = 0;        // bytes the parser holds now
  size_t cap = 0;         // bytes it may hold at most
  bool exceeded = false;  // an allocation was refused for the cap
};

// Names the budget that the parser's allocations on this thread are charged
// to, for the lifetime of the scope (scopes nest).  Every call into a parser
// made with XmlBudgetSuite (create, parse, free) must run inside one.
class XmlBudgetScope {
 public:
  explicit XmlBudgetScope(XmlBudget* budget);
  ~XmlBudgetScope();
  XmlBudgetScope(const XmlBudgetScope&) = delete;
  XmlBudgetScope& operator=(const XmlBudgetScope&) = delete;

 private:
  XmlBudget* prev_;
};

// The allocation functions for XML_ParserCreate_MM.  Each block carries the
// budget it was charged to, so frees and reallocations are exact.
const XML_Memory_Handling_Suite* XmlBudgetSuite();

}  // namespace plyframe
