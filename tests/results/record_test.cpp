// Records files line by line: what is refused and why, cut lines, and which of two lines
// about one channel counts.
#include <gtest/gtest.h>

#include <functional>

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
      {Line("running").replace(Line("running").find("2,"), 1, "\"2\""),
       R"("channel" is not a whole number)"},
      {Line("ok"), R"("result" is not one of)"},
      {Line("done"), R"(no field "end")"},
      {Line("running").replace(Line("running").find("10:00:00"), 2, "25"),
       R"("start" is not a time)"},
      {Line("running").replace(Line("running").find(R"("md5":"aa")"), 10, R"("x":1)"),
       R"(no field "md5")"},
      {Line("running", R"(,"session":"not-a-uuid")"), R"("session" is not a UUID)"},
      {Line("done", kFinal + R"(,"bytesSent":-1)"),
       R"("bytesSent" is not a whole number of bytes)"},
      {Line("done", kFinal + R"(,"bytesSent":"12")"),
       R"("bytesSent" is not a whole number of bytes)"},
      {Line("done", kFinal + R"(,"bytesSent":18446744073709551615)"),
       R"("bytesSent" is not a whole)"},
      {Line("done", kFinal + R"(,"bytesSent":1.5)"), R"("bytesSent" is not a whole number)"},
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

// A final record of every field as today's stations write it.
results::Record Written() {
  results::Record r;
  r.runId = kRun;
  r.station = "line-pc-7";
  r.channel = 3;
  r.port = 4;
  r.location = "1-1.4.2";
  r.interfacePath = "\\\\?\\usb#x#4#{g}";
  r.model = "QMR-K220_SIGN";
  r.deviceInfo = "KX4 DL Firmware 3.0";
  r.deviceType = "Engineer";
  r.securityMode = "SECURITY_MODE_SECURE";
  r.mode = "DOWNLOAD_MODE_ALL";
  r.salesCode = "BTU";
  r.os = {"a.kx4", "00ff"};
  r.csc = {"b.csc", "ff00"};
  r.startMs = 1796810707045;  // 2026-12-09T10:05:07.045Z
  r.endMs = r.startMs + 1500;
  r.durationMs = 1500;
  r.result = "failed";
  r.bar = "[Channel 3] Channel SBL3  Write fail !!";
  r.passedOver = {"MMOS write failed"};
  r.log = {"[Channel 3] Start Download Success !!", "[Channel 3] Channel SBL3  Write fail !!"};
  return r;
}

// Other processes and files parse these keys and texts: a change here is a change of format.
TEST(RecordLines, TodaysFinalLineIsWrittenKeyForKeyAsBefore) {
  EXPECT_EQ(
      results::ToJson(Written()).dump(),
      R"({"bar":"[Channel 3] Channel SBL3  Write fail !!","channel":3,"csc":{"md5":"ff00","path":"b.csc"},)"
      R"("deviceInfo":"KX4 DL Firmware 3.0","deviceType":"Engineer","durationMs":1500,)"
      R"("end":"2026-12-09T10:05:08.545Z","interfacePath":"\\\\?\\usb#x#4#{g}","location":"1-1.4.2",)"
      R"("log":["[Channel 3] Start Download Success !!","[Channel 3] Channel SBL3  Write fail !!"],)"
      R"("mode":"DOWNLOAD_MODE_ALL","model":"QMR-K220_SIGN","os":{"md5":"00ff","path":"a.kx4"},)"
      R"("passedOver":["MMOS write failed"],"port":4,"result":"failed",)"
      R"("runId":"0f8fad5b-d9cb-469f-a165-70867728950e","salesCode":"BTU","seat":"",)"
      R"("securityMode":"SECURITY_MODE_SECURE",)"
      R"("start":"2026-12-09T10:05:07.045Z","station":"line-pc-7"})");
}

TEST(RecordLines, WhatIsWrittenReadsBackAsTheSameRecord) {
  struct Case {
    const char* name;
    std::function<void(results::Record&)> make;
  };
  const Case cases[] = {
      {"running",
       [](results::Record& r) {
         r.result = "running";
         r.endMs.reset(), r.durationMs.reset();
         r.bar.clear(), r.log.clear(), r.passedOver.clear();
       }},
      {"done", [](results::Record& r) { r.result = "done", r.bytesSent = 123456789012; }},
      {"failed",
       [](results::Record& r) {
         r.reason = "write-failed", r.partition = "SBL3", r.bytesSent = 0, r.seat = "B2";
       }},
      {"interrupted", [](results::Record& r) { r.result = "interrupted", r.reason = "stopped"; }},
      {"verify",
       [](results::Record& r) { r.verifyOk = false, r.verifyMismatches = {"SBL3 differs"}; }},
      {"verified", [](results::Record& r) { r.result = "done", r.verifyOk = true; }},
      {"passed over",
       [](results::Record& r) {
         r.result = "done", r.passedOver = {"MMOS write failed", "EFS"};
       }},
      {"session", [](results::Record& r) { r.session = "6f1d2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b"; }},
  };
  for (const Case& c : cases) {
    results::Record written = Written();
    c.make(written);
    std::string error;
    const auto read =
        results::ParseRecord(nlohmann::json::parse(results::ToJson(written).dump()), &error);
    ASSERT_TRUE(read) << c.name << ": " << error;
    EXPECT_EQ(*read, written) << c.name << ": " << results::ToJson(*read).dump();
  }
}

// A failure's reason and partition mean nothing on a done record; a running one knows no
// bytes sent yet; no session is written outside one.
TEST(RecordLines, FieldsAreWrittenOnlyOnRecordsTheyBelongTo) {
  struct Case {
    std::string result;
    const char* key;
    bool written;
  };
  const Case cases[] = {
      {"failed", "reason", true},   {"done", "reason", false},   {"interrupted", "partition", true},
      {"done", "partition", false}, {"done", "bytesSent", true}, {"running", "bytesSent", false},
      {"running", "seat", true},
  };
  for (const Case& c : cases) {
    results::Record r = Written();
    r.result = c.result;
    r.reason = "write-failed", r.partition = "SBL3", r.bytesSent = 42;
    const nlohmann::json j = results::ToJson(r);
    EXPECT_EQ(j.contains(c.key), c.written) << c.result << " " << c.key;
    EXPECT_FALSE(j.contains("session")) << c.result;
  }
}

TEST(RecordLines, DatabaseCopyHasNoNulButTheRecordKeepsIt) {
  std::string error;
  const auto r = results::ParseRecord(nlohmann::json::parse(Line("running", R"(,"log":["a\u0000b"])")), &error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->log[0], std::string("a\0b", 3));
  EXPECT_EQ(results::ForDatabase(*r).log[0], "a\xEF\xBF\xBD" "b");
}

// Each text a handset or a file fills, one past its stored length, cut on a character
// boundary; at its length, untouched and not flagged.
TEST(RecordLines, DatabaseCopyCutsEachTextToItsStoredLengthAndSaysSo) {
  using Field = std::string results::Record::*;
  struct Case {
    const char* name;
    std::function<std::string*(results::Record&)> text;
    size_t chars;
  };
  const auto field = [](Field f) { return [f](results::Record& r) { return &(r.*f); }; };
  const Case cases[] = {
      {"station", field(&results::Record::station), results::kStoredNameChars},
      {"location", field(&results::Record::location), results::kStoredNameChars},
      {"model", field(&results::Record::model), results::kStoredNameChars},
      {"deviceType", field(&results::Record::deviceType), results::kStoredNameChars},
      {"securityMode", field(&results::Record::securityMode), results::kStoredNameChars},
      {"mode", field(&results::Record::mode), results::kStoredNameChars},
      {"salesCode", field(&results::Record::salesCode), results::kStoredNameChars},
      {"os.md5", [](results::Record& r) { return &r.os.md5; }, results::kStoredNameChars},
      {"csc.md5", [](results::Record& r) { return &r.csc.md5; }, results::kStoredNameChars},
      {"interfacePath", field(&results::Record::interfacePath), results::kStoredPathChars},
      {"os.path", [](results::Record& r) { return &r.os.path; }, results::kStoredPathChars},
      {"csc.path", [](results::Record& r) { return &r.csc.path; }, results::kStoredPathChars},
      {"deviceInfo", field(&results::Record::deviceInfo), results::kStoredTextChars},
      {"bar", field(&results::Record::bar), results::kStoredTextChars},
      {"a log line", [](results::Record& r) { return &r.log.emplace_back(); },
       results::kStoredTextChars},
      {"a passed-over partition", [](results::Record& r) { return &r.passedOver.emplace_back(); },
       results::kStoredTextChars},
      {"a mismatch", [](results::Record& r) { return &r.verifyMismatches.emplace_back(); },
       results::kStoredTextChars},
  };
  const std::string wide = "\xC3\xA9";  // one character, two bytes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    results::Record fits, past;
    *c.text(fits) = std::string(c.chars - 1, 'x') + wide;
    *c.text(past) = std::string(c.chars - 1, 'x') + wide + "x";
    results::Record stored = results::ForDatabase(fits);
    EXPECT_EQ(*c.text(stored), *c.text(fits));
    EXPECT_FALSE(stored.cut);
    stored = results::ForDatabase(past);
    results::Record expected;
    *c.text(expected) = *c.text(fits);
    EXPECT_EQ(*c.text(stored), *c.text(expected));
    EXPECT_TRUE(stored.cut);
  }
}

TEST(RecordLines, DatabaseCopyOfALongLogKeepsItsFirstAndLastLines) {
  results::Record r;
  for (size_t i = 0; i < results::kStoredListEntries + 7; ++i) r.log.push_back(std::to_string(i));
  const results::Record stored = results::ForDatabase(r);
  ASSERT_EQ(stored.log.size(), results::kStoredListEntries);
  EXPECT_EQ(stored.log.front(), "0");
  EXPECT_EQ(stored.log[results::kStoredListEntries / 2 - 1],
            std::to_string(results::kStoredListEntries / 2 - 1));
  EXPECT_EQ(stored.log[results::kStoredListEntries / 2],
            std::to_string(results::kStoredListEntries / 2 + 7));
  EXPECT_EQ(stored.log.back(), std::to_string(results::kStoredListEntries + 6));
  EXPECT_TRUE(stored.cut);
  r.log.resize(results::kStoredListEntries);
  EXPECT_FALSE(results::ForDatabase(r).cut);
}

TEST(RecordLines, PasswordInTheAddressIsRefusedBeforeAnyConnect) {
  std::string error;
  EXPECT_EQ(platform::ConnectPostgres("postgresql://line:secret@localhost/results", &error), nullptr);
  EXPECT_NE(error.find("~/.pgpass"), std::string::npos) << error;
}

}  // namespace
