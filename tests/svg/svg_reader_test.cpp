// Reading SVG slice documents: the token stream, the layer count and the
// extent pass, and what a hostile or broken document can and cannot do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "svg/svg_fixture.h"
#include "svg/svg_tokenizer.h"

namespace plyframe::test {
namespace {

// The tokens of a document as letters: g = group, p = polygon (Other skipped).
std::string Tokens(const std::string& doc, bool* failed = nullptr, std::string* error = nullptr) {
  TempDir dir;
  WriteFile(dir / "a.svg", doc);
  SvgTokenizer t;
  std::string err;
  EXPECT_TRUE(t.Open((dir / "a.svg").string(), &err)) << err;
  std::string out;
  while (t.Next()) {
    if (t.Kind() == SvgToken::Group) out += 'g';
    if (t.Kind() == SvgToken::Polygon) out += 'p';
  }
  EXPECT_FALSE(t.Next());  // stays ended
  if (failed) *failed = t.Failed();
  if (error) *error = t.Error();
  return out;
}

TEST(SvgTokenizer, StartElementsByLocalNameInDocumentOrder) {
  const struct {
    const char* name;
    std::string doc;
    std::string want;
  } cases[] = {
      {"plain", SvgDoc("<g><polygon/><polygon/></g><g/>"), "gppg"},
      {"nested groups and other elements",
       SvgDoc("<defs/><g id='1'><rect/><g><text>g polygon</text><polygon/></g></g><!-- <g/> -->"),
       "ggp"},
      {"prefixed names", "<s:svg xmlns:s='http://www.w3.org/2000/svg'><s:g><s:polygon/></s:g></s:svg>",
       "gp"},
      {"any namespace", "<svg xmlns:x='urn:other'><x:g/><x:polygon/><polygon/></svg>", "gpp"},
      {"cdata and processing instructions", "<svg><?pi <g/>?><![CDATA[<g/>]]><g/></svg>", "g"},
      {"no root element wrapper needed", "<g/>", "g"},
      {"names are case-sensitive", "<svg><G/><Polygon/><gg/></svg>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool failed = true;
    EXPECT_EQ(Tokens(c.doc, &failed), c.want);
    EXPECT_FALSE(failed);
  }
}

TEST(SvgTokenizer, PrefixedAttributesAreReadByLocalName) {
  TempDir dir;
  WriteFile(dir / "a.svg",
            "<svg xmlns:a='urn:a'><polygon a:points='1,2' a:style='fill: white'/></svg>");
  SvgTokenizer t;
  ASSERT_TRUE(t.Open((dir / "a.svg").string(), nullptr));
  ASSERT_TRUE(t.Next());
  ASSERT_EQ(t.Kind(), SvgToken::Polygon);
  EXPECT_EQ(t.Polygon().Points, "1,2");
  EXPECT_EQ(t.Polygon().Fill, "fill: white");
}

// The stream ends at the first error; every element in front of it counts.
TEST(SvgTokenizer, BrokenDocumentsEndAtTheFirstError) {
  const struct {
    const char* name;
    std::string doc;
    std::string want;
  } cases[] = {
      {"truncated inside a tag", "<svg><g><polygon/></g><g><polygon/><polygon points='1,2 3,4", "gpgp"},
      {"truncated after a tag", "<svg><g><polygon/></g><g><polygon/>", "gpgp"},
      {"mismatched end tag", "<svg><g><polygon/></x><g/></svg>", "gp"},
      {"garbage after the root", "<svg><g/></svg><g/>", "g"},
      {"undeclared prefix", "<svg><g/><q:g/><g/></svg>", "g"},
      {"duplicate attribute", "<svg><g/><polygon points='1,1' points='2,2'/><g/></svg>", "g"},
      {"empty file", "", ""},
      {"random bytes", std::string("\x89PNG\r\n\x1a\n\0\0<g/>", 14), ""},
      {"bad UTF-8", "<svg><g/><polygon style='\xff\xfe'/><g/></svg>", "g"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool failed = false;
    std::string error;
    EXPECT_EQ(Tokens(c.doc, &failed, &error), c.want);
    EXPECT_TRUE(failed);
    EXPECT_NE(error.find("line"), std::string::npos) << error;
  }
}

// Over a thousand start elements per chunk and tags much longer than a chunk
// pass through the bounded queue and the growing reads unchanged.
TEST(SvgTokenizer, ManyTokensAndLongTagsStreamThrough) {
  std::string body, want;
  for (int i = 0; i < 20000; ++i) {
    body += "<g/><polygon points='1,1'/>";
    want += "gp";
  }
  std::string big = "<polygon points='";
  for (int i = 0; i < 400000; ++i) big += "1.5,2.5 ";  // 3.2 MB in one tag
  big += "'/>";
  body += big;
  want += 'p';
  EXPECT_EQ(Tokens(SvgDoc(body)), want);
}

// A stretch without reported elements still hands control back once per
// chunk, so a stop request is seen while it is read.
TEST(SvgTokenizer, LongStretchesWithoutTokensYieldPerChunk) {
  TempDir dir;
  WriteFile(dir / "a.svg", SvgDoc("<desc>" + std::string(1 << 20, 'x') + "</desc><g/>"));
  SvgTokenizer t;
  ASSERT_TRUE(t.Open((dir / "a.svg").string(), nullptr));
  int others = 0, groups = 0;
  while (t.Next()) {
    others += t.Kind() == SvgToken::Other;
    groups += t.Kind() == SvgToken::Group;
  }
  EXPECT_GE(others, int((1 << 20) / SvgTokenizer::kChunkBytes) - 1);
  EXPECT_EQ(groups, 1);
}

TEST(SvgTokenizer, OpenFailureNamesPathAndReason) {
  SvgTokenizer t;
  std::string err;
  EXPECT_FALSE(t.Open("/nonexistent/in.svg", &err));
  EXPECT_EQ(err, "open /nonexistent/in.svg: No such file or directory");
  EXPECT_FALSE(t.Next());
}

// Nothing outside the document is read: neither an external DTD, nor an
// external entity, whatever they would add.
TEST(SvgTokenizer, ExternalDtdAndEntitiesAreNeverRead) {
  TempDir dir;
  const std::string secret = (dir / "secret.xml").string();
  WriteFile(secret, "<g><polygon points='100,100 200,100 200,200' style='fill: white'/></g>");
  WriteFile(dir / "evil.dtd", "<!ENTITY more \"<g><polygon points='7,7 8,7 8,8'/></g>\">");
  const std::string dtd = (dir / "evil.dtd").string();
  const struct {
    const char* name;
    std::string doc;
    std::string want;
    bool failed;
  } cases[] = {
      {"external entity in content",
       "<!DOCTYPE svg [<!ENTITY ext SYSTEM \"file://" + secret + "\">]>\n"
       "<svg><g><polygon points='0,0 1,0 1,1'/></g>&ext;<g/></svg>",
       "gpg", false},
      {"relative external entity",
       "<!DOCTYPE svg [<!ENTITY ext SYSTEM \"secret.xml\">]><svg><g/>&ext;</svg>", "g", false},
      {"external entity in an attribute (not well-formed)",
       "<!DOCTYPE svg [<!ENTITY ext SYSTEM \"" + secret + "\">]>\n"
       "<svg><g/><polygon points='&ext;'/><g/></svg>",
       "g", true},
      {"external DTD with entities",
       "<!DOCTYPE svg SYSTEM \"" + dtd + "\"><svg><g/>&more;<g/></svg>", "gg", false},
      {"external parameter entity",
       "<!DOCTYPE svg [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]><svg><g/>&more;</svg>", "g", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The secret is written next to the document, so relative references resolve to it too.
    WriteFile(dir / "a.svg", c.doc);
    SvgTokenizer t;
    ASSERT_TRUE(t.Open((dir / "a.svg").string(), nullptr));
    std::string got;
    while (t.Next()) {
      if (t.Kind() == SvgToken::Group) got += 'g';
      if (t.Kind() == SvgToken::Polygon) {
        got += 'p';
        EXPECT_EQ(t.Polygon().Points, "0,0 1,0 1,1");
      }
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(t.Failed(), c.failed) << t.Error();
  }
}

// A billion laughs, in content or in an attribute, ends the stream early
// with what came before it, quickly and without exhausting memory.
TEST(SvgTokenizer, EntityAmplificationEndsTheStream) {
  std::string dtd = "<!DOCTYPE svg [\n<!ENTITY l0 \"lollollollollollollollollollol\">\n";
  for (int i = 1; i <= 9; ++i) {
    dtd += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) dtd += "&l" + std::to_string(i - 1) + ";";
    dtd += "\">\n";
  }
  dtd += "]>\n";
  const std::string before = "<svg><g><polygon points='0,0 1,0 1,1'/></g><g>";
  for (const std::string& use : {std::string("<text>&l9;</text>"), std::string("<polygon points='&l9;'/>"),
                                 std::string("<polygon style='&l9;'/>")}) {
    SCOPED_TRACE(use);
    bool failed = false;
    std::string error;
    EXPECT_EQ(Tokens(dtd + before + use + "<polygon points='5,5'/></g></svg>", &failed, &error),
              "gpg");
    EXPECT_TRUE(failed);
    EXPECT_NE(error.find("amplification"), std::string::npos) << error;
  }
}

// The parser's memory is capped: a tag too long for it, or entities piling up
// below the amplification limit, end the stream like any other error.
TEST(SvgTokenizer, ParserMemoryIsCapped) {
  TempDir dir;
  std::string longTag = "<polygon points='";
  for (int i = 0; i < 200000; ++i) longTag += "1.5,2.5 ";  // 1.6 MB
  longTag += "'/>";
  std::string entity = "<!DOCTYPE svg [<!ENTITY e \"" + std::string(100000, 'x') + "\">]>";
  std::string refs = "<polygon style='";
  for (int i = 0; i < 40; ++i) refs += "&e;";  // 4 MB once expanded, a factor of 40
  refs += "'/>";
  for (const std::string& doc : {SvgDoc("<g/>" + longTag + "<g/>"), entity + "<svg><g/>" + refs + "<g/></svg>"}) {
    WriteFile(dir / "a.svg", doc);
    for (const size_t cap : {size_t{1} << 20, SvgTokenizer::kParserMemoryBytes}) {
      SvgTokenizer t(cap);
      ASSERT_TRUE(t.Open((dir / "a.svg").string(), nullptr));
      std::string got;
      while (t.Next()) got += t.Kind() == SvgToken::Group ? "g" : t.Kind() == SvgToken::Polygon ? "p" : "";
      if (cap < SvgTokenizer::kParserMemoryBytes) {
        EXPECT_EQ(got, "g");
        EXPECT_TRUE(t.Failed());
        EXPECT_NE(t.Error().find("parser memory"), std::string::npos) << t.Error();
      } else {
        EXPECT_EQ(got, "gpg");
        EXPECT_FALSE(t.Failed()) << t.Error();
      }
    }
  }
}

// Internal entities that stay small are ordinary XML and are expanded.
TEST(SvgTokenizer, SmallInternalEntitiesAreExpanded) {
  const std::string doc =
      "<!DOCTYPE svg [<!ENTITY sq \"0,0 1,0 1,1\"><!ENTITY w \"fill: white\">]>"
      "<svg><g><polygon points='&sq;' style='&w;'/></g></svg>";
  TempDir dir;
  WriteFile(dir / "a.svg", doc);
  SvgTokenizer t;
  ASSERT_TRUE(t.Open((dir / "a.svg").string(), nullptr));
  ASSERT_TRUE(t.Next());
  ASSERT_TRUE(t.Next());
  ASSERT_EQ(t.Kind(), SvgToken::Polygon);
  EXPECT_EQ(t.Polygon().Points, "0,0 1,0 1,1");
  EXPECT_EQ(t.Polygon().Fill, "fill: white");
}

class SvgReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::Clear(); }
  TempDir dir_;
};

TEST_F(SvgReaderTest, InfoCountsEveryGroupAtAnyDepth) {
  const struct {
    std::string body;
    int32_t want;
  } cases[] = {
      {"<g/><g><g/></g><g/>", 4},  // three top-level groups, one holding a nested group
      {Poly("0,0 1,0 1,1"), 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    CaptureSVG svg(dir_.path());
    svg.Write(SvgDoc(c.body));
    svg.XYRes = 50;
    svg.LayerCount = -7;
    svg.Info();
    EXPECT_EQ(svg.LayerCount, c.want) << c.body;
    EXPECT_DOUBLE_EQ(svg.pixelSize, 0.05);
  }
}

TEST_F(SvgReaderTest, ExtentCoversEveryVertexOfSolidsAndHoles) {
  CaptureSVG svg(dir_.path());
  svg.Write(SvgDoc(Poly("-5,3 1,2") + "<g>" + Poly("10,20 30,-40", "fill: black") + "<g>" +
                   Poly("2,2 bad 7,1e1,9") + "</g></g>"));
  Boundries b = StartBoundries();
  svg.determineBoundries(b);
  EXPECT_EQ(svg.LayerCount, 2);
  EXPECT_EQ(b.Xmin, -5);
  EXPECT_EQ(b.Xmax, 30);
  EXPECT_EQ(b.Ymin, -40);
  EXPECT_EQ(b.Ymax, 20);
  EXPECT_EQ(b.Zmin, 999999);
  EXPECT_EQ(b.Zmax, -999999);
}

TEST_F(SvgReaderTest, ExtentWithoutPolygonsStaysAtItsStart) {
  CaptureSVG svg(dir_.path());
  svg.Write(SvgDoc("<g/><g/>"));
  Boundries b = StartBoundries();
  svg.determineBoundries(b);
  EXPECT_EQ(svg.LayerCount, 2);
  EXPECT_EQ(b.Xmin, 999999);
  EXPECT_EQ(b.Xmax, -999999);
  EXPECT_EQ(b.Ymin, 999999);
  EXPECT_EQ(b.Ymax, -999999);
}

TEST_F(SvgReaderTest, ABrokenDocumentIsCountedAndMeasuredUpToTheError) {
  CaptureSVG svg(dir_.path());
  svg.Write(std::string(kSvgHead) + "<svg><g>" + Poly("1,1 4,4") + "</g><g>" + Poly("2,2 9,3") +
            "</g><g><polygon points='50,50 60,60'");
  Boundries b = StartBoundries();
  svg.determineBoundries(b);
  EXPECT_EQ(svg.LayerCount, 3);
  EXPECT_EQ(b.Xmax, 9);
  EXPECT_EQ(b.Ymax, 4);
  svg.LayerCount = 0;
  svg.Info();
  EXPECT_EQ(svg.LayerCount, 3);
  EXPECT_TRUE(LogCapture::With("SVG").empty());  // these passes stay silent; the walk reports
}

TEST_F(SvgReaderTest, ExtentPassEndsAtAStopRequest) {
  CaptureSVG svg(dir_.path());
  svg.Write(SvgDoc("<g/><g/><g/>"));
  svg.kill = true;  // as Kill leaves it while a conversion runs
  Boundries b = StartBoundries();
  svg.determineBoundries(b);
  EXPECT_EQ(svg.LayerCount, 0);
  EXPECT_TRUE(LogCapture::With("SVG").empty());
}

TEST_F(SvgReaderTest, UnreadableFileIsReportedAndChangesNothing) {
  CaptureSVG svg(dir_.path());
  svg.File = (dir_ / "missing.svg").string();
  svg.LayerCount = 5;
  svg.Info();
  Boundries b = StartBoundries();
  svg.determineBoundries(b);
  EXPECT_EQ(svg.LayerCount, 5);
  EXPECT_EQ(b.Xmin, 999999);
  ASSERT_EQ(LogCapture::With("SVG Problem open ").size(), 1u);
  ASSERT_EQ(LogCapture::With("SVG File Problem open ").size(), 1u);
  EXPECT_NE(LogCapture::With("SVG Problem")[0].find("\"level\":\"Error\""), std::string::npos);
  EXPECT_NE(LogCapture::With("SVG Problem")[0].find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace plyframe::test
