// The parser's memory is charged to a budget and capped.
#include <gtest/gtest.h>

#include <expat.h>

#include <string>

#include "base/xml_budget.h"

namespace plyframe {
namespace {

// Parses doc with a parser whose allocations go to budget; true when it parsed.
bool ParseWithin(XmlBudget* budget, const std::string& doc) {
  XmlBudgetScope scope(budget);
  XML_Parser p = XML_ParserCreate_MM(nullptr, XmlBudgetSuite(), nullptr);
  if (!p) return false;
  const bool ok = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(p);
  return ok;
}

TEST(XmlBudget, ChargesTheParserAndRefusesBeyondTheCap) {
  const std::string small = "<a><b x='1'/></a>";
  const std::string wide = "<a v='" + std::string(1 << 20, 'x') + "'/>";  // one 1 MiB attribute
  struct Case {
    const std::string* doc;
    size_t cap;
    bool parses;
  } cases[] = {
      {&small, size_t{64} << 20, true},
      {&wide, size_t{64} << 20, true},
      {&wide, size_t{256} << 10, false},  // the attribute alone is over the cap
      {&small, 64, false},                // not even the parser fits
  };
  for (const Case& c : cases) {
    XmlBudget budget;
    budget.cap = c.cap;
    EXPECT_EQ(ParseWithin(&budget, *c.doc), c.parses) << c.doc->size() << " bytes, cap " << c.cap;
    EXPECT_EQ(budget.exceeded, !c.parses);
    EXPECT_EQ(budget.used, 0u) << "every block is given back when the parser is freed";
  }
}

}  // namespace
}  // namespace plyframe
