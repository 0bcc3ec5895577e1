// Records files line by line: what is refused and why, cut lines, and which of two lines
// about one channel counts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/database/libpq/libpq_connection.h"
#include "results/records_reader.h"

namespace {

const std::string kRun = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::string Line(const std::string& result, const std::string& extra = "") {
  return R"({"runId":")" + kRun + R"(","channel":2,"station":"st1","location":"1-1.2",)"
         R"("model":"QMR","result":")" + result + R"(","start":"2026-12-09T10:00:00.000Z",)"
         R"("os":{"path":"a","md5":"aa"},"csc":{"path":"b","md5":"bb"},"bar":"x")" + extra + "}";
}

const std::string kFinal = R"(,"end":"2026-12-09T10:01:00.000Z","durationMs":60000)";

TEST(RecordLines, BadLineIsNamedWithItsLineAndTheLinesAfterItCount) {
  struct Case {
    std::string line;
    std::string issue;
  };
  const Case cases[] = {
      {"{not json", "not JSON"},
      {R"({"channel":1})", R"(no field "runId")"},
      {Line("done", kFinal).replace(10, 4, "zzzz"), R"("runId" is not a UUID)"},
      {Line("running").replace(Line("running").find("2,"), 1, "\"2\""), R"("channel" is not a whole number)"},
      {Line("ok"), R"("result" is not one of)"},
      {Line("done"), R"(no field "end")"},
      {Line("running").replace(Line("running").find("10:00:00"), 2, "25"), R"("start" is not a time)"},
      {Line("running").replace(Line("running").find(R"("md5":"aa")"), 10, R"("x":1)"), R"(no field "md5")"},
      {Line("done", kFinal + R"(,"bytesSent":1.5)"), R"("bytesSent" is not a whole number)"},
      {Line("done", kFinal + R"(,"bytesSent":-1)"), R"("bytesSent" is out of range)"},
  };
  for (const Case& c : cases) {
    const std::string text = Line("running") + "\n" + c.line + "\n" + Line("done", kFinal) + "\n";
    const results::ParsedLines parsed = results::ParseLines("r.jsonl", text, 1, false);
    ASSERT_EQ(parsed.records.size(), 2u) << c.line;
    ASSERT_EQ(parsed.issues.size(), 1u) << c.line;
    EXPECT_EQ(parsed.issues[0].Text().rfind("r.jsonl:2: " + c.issue, 0), 0u) << parsed.issues[0].Text();
    EXPECT_EQ(parsed.consumed, text.size());
  }
}

TEST(RecordLines, CutLastLineWaitsWhileTheFileGrowsAndIsAnIssueOnceItWillNot) {
  const std::string whole = Line("running") + "\n";
  const std::string text = whole + Line("done", kFinal).substr(0, 40);
  const results::ParsedLines growing = results::ParseLines("r.jsonl", text, 7, false);
  EXPECT_EQ(growing.records.size(), 1u);
  EXPECT_EQ(growing.consumed, whole.size());
  EXPECT_TRUE(growing.issues.empty());
  const results::ParsedLines ended = results::ParseLines("r.jsonl", text, 7, true);
  ASSERT_EQ(ended.issues.size(), 1u);
  EXPECT_EQ(ended.issues[0].Text(), "r.jsonl:8: the last line is cut short; skipped");
}

TEST(RecordLines, OnlyAFinalReplacesARunningLine) {
  std::string error;
  const auto parse = [&](const std::string& line) {
    return *results::ParseRecord(nlohmann::json::parse(line), &error);
  };
  const results::Record running = parse(Line("running"));
  const results::Record done = parse(Line("done", kFinal));
  const results::Record failed = parse(Line("failed", kFinal));
  struct Case {
    std::vector<results::Record> lines;
    std::string counts;
  };
  const Case cases[] = {{{running, done}, "done"},
                        {{done, running}, "done"},
                        {{failed, done}, "failed"},
                        {{running, running}, "running"}};
  for (const Case& c : cases) {
    const std::vector<results::Record> folded = results::Fold(c.lines);
    ASSERT_EQ(folded.size(), 1u);
    EXPECT_EQ(folded[0].result, c.counts);
  }
}

TEST(RecordLines, DatabaseCopyHasNoNulButTheRecordKeepsIt) {
  std::string error;
  const auto r = results::ParseRecord(nlohmann::json::parse(Line("running", R"(,"log":["a\u0000b"])")), &error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->log[0], std::string("a\0b", 3));
  EXPECT_EQ(results::ForDatabase(*r).log[0], "a\xEF\xBF\xBD" "b");
}

TEST(RecordLines, PasswordInTheAddressIsRefusedBeforeAnyConnect) {
  std::string error;
  EXPECT_EQ(platform::ConnectPostgres("postgresql://line:secret@localhost/results", &error), nullptr);
  EXPECT_NE(error.find("~/.pgpass"), std::string::npos) << error;
}

}  // namespace
