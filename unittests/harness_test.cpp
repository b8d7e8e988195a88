// The Test base: counting, the failure line, the summary and the null stream.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Test.h"

// The suites live outside the anonymous namespace so that their printed names are plain.
// A suite whose run makes the checks it is given, through CHECK-like calls of `check`.
class CScriptedTest : public Test {
 public:
  struct Step {
    bool condition;
    std::string label;
    int line;
  };
  CScriptedTest(std::ostream* stream, std::vector<Step> steps)
      : Test(stream), steps_(std::move(steps)) {}
  void run() override {
    for (const Step& step : steps_) check(step.condition, step.label, "suite/File.cpp", step.line);
  }

 private:
  std::vector<Step> steps_;
};

// A suite that makes its checks through the macro, so the labels are the source text.
class CMacroTest : public Test {
 public:
  using Test::Test;
  void run() override {
    int x1 = 3;
    const char* text = "abc";
    // clang-format off
    firstLine = __LINE__; CHECK(x1 == 2);
    CHECK(x1 == 3);
    lastLine = __LINE__; CHECK(text[0] == 'b' ? true : false);
    // clang-format on
  }
  int firstLine = 0;
  int lastLine = 0;
};

namespace {

std::string Summary(const std::string& name, int passed, int failed) {
  return "Test \"class " + name + "\":\n\tPassed: " + std::to_string(passed) +
         "\tFailed: " + std::to_string(failed) + "\n";
}

TEST(Harness, EmptySuiteReportsZeroCounts) {
  std::ostringstream out;
  CScriptedTest suite(&out, {});
  suite.run();
  EXPECT_EQ(suite.report(), 0);
  EXPECT_EQ(out.str(), Summary("CScriptedTest", 0, 0));
}

TEST(Harness, FailureLinesComeInOrderBeforeTheSummary) {
  std::ostringstream out;
  CScriptedTest suite(&out, {{true, "a", 1},
                             {false, "s0.IsEmpty() ? true : false", 12},
                             {true, "b", 13},
                             {false, "s2 == _T(\"onetwo\")", 140}});
  suite.run();
  EXPECT_EQ(suite.report(), 2);
  EXPECT_EQ(
      out.str(),
      "class CScriptedTest failure: (s0.IsEmpty() ? true : false) , suite/File.cpp (line 12)\n"
      "class CScriptedTest failure: (s2 == _T(\"onetwo\")) , suite/File.cpp (line 140)\n" +
          Summary("CScriptedTest", 2, 2));
}

TEST(Harness, MacroLabelIsTheSourceTextWithFileAndLine) {
  std::ostringstream out;
  CMacroTest suite(&out);
  suite.run();
  EXPECT_EQ(suite.report(), 2);
  const std::string file = __FILE__;
  EXPECT_EQ(out.str(), "class CMacroTest failure: (x1 == 2) , " + file + " (line " +
                           std::to_string(suite.firstLine) + ")\n" +
                           "class CMacroTest failure: (text[0] == 'b' ? true : false) , " + file +
                           " (line " + std::to_string(suite.lastLine) + ")\n" +
                           "Test \"class CMacroTest\":\n\tPassed: 1\tFailed: 2\n");
}

TEST(Harness, ReportTwicePrintsTheSameSummaryAndResult) {
  std::ostringstream out;
  CScriptedTest suite(&out, {{false, "x", 1}, {true, "y", 2}});
  suite.run();
  const std::string failureLine = "class CScriptedTest failure: (x) , suite/File.cpp (line 1)\n";
  EXPECT_EQ(suite.report(), 1);
  EXPECT_EQ(suite.report(), 1);
  EXPECT_EQ(out.str(),
            failureLine + Summary("CScriptedTest", 1, 1) + Summary("CScriptedTest", 1, 1));
}

TEST(Harness, ResetClearsBothCounts) {
  std::ostringstream out;
  CScriptedTest suite(&out, {{false, "x", 1}, {true, "y", 2}});
  suite.run();
  suite.reset();
  out.str("");
  EXPECT_EQ(suite.report(), 0);
  EXPECT_EQ(out.str(), Summary("CScriptedTest", 0, 0));
}

TEST(Harness, NullStreamCountsButPrintsNothing) {
  CScriptedTest suite(nullptr, {{false, "a", 1}, {false, "b", 2}, {false, "c", 3}, {true, "d", 4}});
  suite.run();
  EXPECT_EQ(suite.report(), 3);
}

TEST(Harness, SummaryFlushesAndFailureLineDoesNot) {
  // A stream buffer that records how often it is asked to sync.
  struct CountingBuffer : std::stringbuf {
    int syncs = 0;
    int sync() override {
      ++syncs;
      return std::stringbuf::sync();
    }
  } buffer;
  std::ostream out(&buffer);
  CScriptedTest suite(&out, {{false, "a", 1}});
  suite.run();
  EXPECT_EQ(buffer.syncs, 0);
  suite.report();
  EXPECT_EQ(buffer.syncs, 1);
}

}  // namespace
