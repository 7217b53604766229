/*
 * Pins down what becomes of one Add call: its values are joined and cleaned into a message,
 * wrapped as a JSON line, stored with a time stamp in a bounded window and, depending on the
 * level, printed to standard error. The tests share the global Log, so the fixture empties it
 * before each of them, and loops over cases empty it again between cases. Results are read back
 * from the stored entries or from captured standard error and compared with lines built by Json.
 */
#include "log/log_internal.h"
#include "plyframe/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using plyframe::Log;

namespace {

// lastLog and dup go too, as otherwise a first message equal to the previous test's last one would
// continue its duplicate run. LayerID 0 matches the layer that Json writes.
void ResetLog() {
  Log.Lock();
  Log.logs.clear();
  Log.lastLog.clear();
  Log.dup = 0;
  Log.LayerID = 0;
  Log.Unlock();
}

// The JSON part of a stored entry (after "date time ").
std::string Line(size_t i) {
  // Cutting at the first brace works because the time stamp contains none. at() throws on a
  // missing entry instead of reading past the end.
  const std::string& e = Log.logs.at(i);
  return e.substr(e.find('{'));
}

// Inserts msg as it stands, so callers pass it already cleaned and escaped.
std::string Json(const std::string& module, const std::string& level, const std::string& msg) {
  return "{\"Layer\":\"0\",\"module\":\"" + module + "\",\"level\":\"" + level + "\",\"msg\":\"" + msg + "\"}";
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetLog(); }
};

TEST_F(LogTest, MessageBuildingJoinsStrippedValues) {
  struct Case {
    std::string expected;
    std::function<void()> add;
  };
  // A separating space is added only once there is text before it: "a" and "" give "a ", but ""
  // and "b" give "b". Brackets and outer spaces are stripped from each value, which is also why a
  // vector prints as plain numbers.
  std::vector<Case> cases = {
      {"", [] { Log.Add("STL", -2); }},
      {"Layer 12 1 2 3", [] { Log.Add("M", 1, "Layer", 12, std::vector<int>{1, 2, 3}); }},
      {"a ", [] { Log.Add("M", 1, "a", ""); }},
      {"b", [] { Log.Add("M", 1, "", "b"); }},
      {"x y", [] { Log.Add("M", 1, " [x] ", "[[y]]"); }},
      {"Extracting Layer 3 - Z Level 0.15 - Boundries 2",
       [] { Log.Add("M", 1, "Extracting Layer", 3, "- Z Level", 0.15f, "- Boundries", 2u); }},
      {"1e+06 1e-05 0.0001 123456 -2.5 true", [] { Log.Add("M", 1, 1e6, 1e-5, 0.0001, 123456.0, -2.5f, true); }},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    ResetLog();
    cases[i].add();
    ASSERT_EQ(Log.logs.size(), 1u);
    // 7 is the length of the text searched for. Comparing everything up to the closing quote and
    // brace makes stray spaces at either end show.
    EXPECT_EQ(Line(0).substr(Line(0).find("\"msg\":\"") + 7), cases[i].expected + "\"}") << "case " << i;
  }
}

TEST_F(LogTest, CleanUpAndEscapingKeepEveryLineValidJson) {
  // Quotes turn single and CR LF becomes one U+21B5, while the backslash, the tab and the control
  // byte are kept as JSON escapes.
  Log.Add("SVG", 0, "say \"hi\"\r\nnext\\path\ttab\x01");
  EXPECT_EQ(Line(0), Json("SVG", "Notice", "say 'hi'\xE2\x86\xB5next\\\\path\\ttab\\u0001"));
}

TEST_F(LogTest, InvalidUtf8BecomesReplacementCharactersAndValidUtf8IsKept) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  // Bytes that can never form a character get one replacement each, while a valid but cut-off
  // beginning gets one in all. The literal with \xFF is split because a following b would be read
  // as part of the hex escape.
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain \xC3\xA9 \xE2\x86\xB5 \xF0\x9F\x99\x82", "plain \xC3\xA9 \xE2\x86\xB5 \xF0\x9F\x99\x82"},
      {"a\xFF" "b", "a" + R + "b"},                        // a byte that starts nothing
      {"\x80\x80", R + R},                                 // stray continuation bytes
      {"\xC0\xAF", R + R},                                 // overlong '/'
      {"\xE0\x80\xAF", R + R + R},                        // overlong, three bytes
      {"\xED\xA0\x80", R + R + R},                        // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},               // above U+10FFFF
      {"\xE2\x86" "x", R + "x"},                          // truncated: one replacement
      {"end\xF0\x9F\x99", "end" + R},                     // truncated at the end
  };
  for (const auto& c : cases) EXPECT_EQ(plyframe::CleanMessage(c.in), c.out) << c.in;
  // The same cleaning has to take effect through Add, not just when CleanMessage is called
  // directly.
  Log.Add("STL", -2, "open \xFF.stl");
  EXPECT_EQ(Line(0), Json("STL", "Error", "open " + R + ".stl"));
}

TEST_F(LogTest, LevelsDecideNameAndPrinting) {
  struct Case {
    int8_t level;
    const char* name;
    bool printed;
  };
  // Levels 2 and -5 both read as Info, yet only -5 is printed: printing follows the number, not
  // the name.
  const Case cases[] = {{-2, "Error", true},  {-1, "Warning", true}, {0, "Notice", true},
                        {1, "Debug", false},  {2, "Info", false},    {-5, "Info", true}};
  for (const auto& c : cases) {
    ResetLog();
    testing::internal::CaptureStderr();
    Log.Add("M", c.level, "msg", static_cast<int>(c.level));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Line(0), Json("M", c.name, "msg " + std::to_string(c.level)));
    if (c.printed) {
      // The printed stamp has slashes and no fraction, unlike the stored one. Matching the whole
      // text also proves that a single line was written.
      EXPECT_TRUE(std::regex_match(err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \{.*\}\n)"))) << err;
      EXPECT_NE(err.find(Json("M", c.name, "msg " + std::to_string(c.level))), std::string::npos);
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

TEST_F(LogTest, StoredEntriesCarryDateTimeAndMicroseconds) {
  Log.Add("M", 1, "x");
  // The fraction is optional because trailing zeros are dropped, which leaves none on a whole
  // second.
  EXPECT_TRUE(std::regex_match(Log.logs[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{1,6})? \{.*\})")))
      << Log.logs[0];
  EXPECT_FALSE(std::regex_search(Log.logs[0], std::regex(R"(\.\d*0 \{)"))) << "trailing zeros kept";
}

TEST_F(LogTest, DuplicateRunIsCutAfterTheThirdRecord) {
  testing::internal::CaptureStderr();
  for (int i = 0; i < 5; ++i) Log.Add("STL", -2, "boom");
  std::string err = testing::internal::GetCapturedStderr();
  const std::string line = Json("STL", "Error", "boom");
  const std::string suppress = Json("Logging", "Info", "Suppressing duplicate logs");
  // The fourth repeat is replaced by the suppression record and the fifth leaves nothing.
  ASSERT_EQ(Log.logs.size(), 4u);
  EXPECT_EQ(Line(0), line);
  EXPECT_EQ(Line(1), line);
  EXPECT_EQ(Line(2), line);
  EXPECT_EQ(Line(3), suppress);
  size_t printed = 0;
  for (size_t p = err.find(line); p != std::string::npos; p = err.find(line, p + 1)) ++printed;
  EXPECT_EQ(printed, 3u);
  EXPECT_NE(err.find(suppress), std::string::npos);

  // A different record resets the run; the first record then counts afresh.
  Log.Add("STL", -2, "other");
  for (int i = 0; i < 3; ++i) Log.Add("STL", -2, "boom");
  // 4 entries from before, "other" and three more "boom" make 8; without a reset those three would
  // have been dropped.
  ASSERT_EQ(Log.logs.size(), 8u);
  EXPECT_EQ(Line(4), Json("STL", "Error", "other"));
  EXPECT_EQ(Line(7), line);
}

TEST_F(LogTest, SameMessageAtAnotherLevelOrModuleIsNotADuplicate) {
  // Neighbouring records differ in level or module each time, so no run builds up and all 3 x 3
  // stay.
  for (int i = 0; i < 3; ++i) {
    Log.Add("A", 1, "m");
    Log.Add("A", 2, "m");
    Log.Add("B", 1, "m");
  }
  EXPECT_EQ(Log.logs.size(), 9u);
}

TEST_F(LogTest, WindowKeepsTheLatest101AndDisplayJoinsThem) {
  // The numbers differ, so none is cut as a duplicate; 150 - 101 = 49 is the oldest left.
  for (int i = 0; i < 150; ++i) Log.Add("M", 1, i);
  ASSERT_EQ(Log.logs.size(), 101u);
  EXPECT_EQ(Line(0), Json("M", "Debug", "49"));
  EXPECT_EQ(Line(100), Json("M", "Debug", "149"));
  std::string all = Log.Display();
  // 101 entries need 100 line feeds between them, with none after the last.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 100);
  EXPECT_EQ(all.substr(all.rfind('{')), Json("M", "Debug", "149"));
  ResetLog();
  EXPECT_EQ(Log.Display(), "");
}

TEST_F(LogTest, ConcurrentAddsKeepTheWindowBounded) {
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([t] {
      // Each pair of t and i occurs once, so all 800 records are kept and the window must end
      // exactly full.
      for (int i = 0; i < 200; ++i) Log.Add("M", 1, t, i);
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(Log.logs.size(), 101u);
}

}  // namespace
