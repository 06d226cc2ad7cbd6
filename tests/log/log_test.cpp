#include "log/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

namespace nubix::log {
namespace {

struct LayoutCase {
  Level level;
  const char* pattern;
};

TEST(LogLayout, EachLevelHasItsPrefixAndFields) {
  const LayoutCase cases[] = {
      {Level::trace, R"(\[trace\]\t\d\d:\d\d:\d\d\.\d{6} log_test\.cpp:\d+: hello\n)"},
      {Level::debug, R"(\[debug\]\t\d\d:\d\d:\d\d log_test\.cpp:\d+: hello\n)"},
      {Level::info, R"(\[info\]\t\d{4}/\d\d/\d\d \d\d:\d\d:\d\d hello\n)"},
      {Level::warn, R"(\[warn\]\t\d{4}/\d\d/\d\d \d\d:\d\d:\d\d hello\n)"},
      {Level::error, R"(\[error\]\t\d{4}/\d\d/\d\d \d\d:\d\d:\d\d log_test\.cpp:\d+: hello\n)"},
  };
  for (const auto& c : cases) {
    // The location is taken here, which is why the patterns expect log_test.cpp. regex_match must
    // cover the whole line, so an extra field or a second line feed fails too.
    std::string line = FormatLine(c.level, std::source_location::current(), "hello");
    EXPECT_TRUE(std::regex_match(line, std::regex(c.pattern))) << line;
  }
}

TEST(LogLayout, LineFeedAddedOnlyWhenMissing) {
  auto where = std::source_location::current();
  EXPECT_EQ(FormatLine(Level::info, where, "a\n").back(), '\n');
  std::string once = FormatLine(Level::info, where, "a\n");
  // For "a\n" the last two characters must be "a\n"; a line feed added without looking would make
  // them "\n\n".
  EXPECT_NE(once.substr(once.size() - 2), "\n\n");
}

TEST(LogLevel, WordsChooseLevels) {
  struct Case {
    const char* word;
    bool trace, debug, info, warn, error;
  };
  // Each row gives the threshold's effect from trace up to error. An unknown word such as "bogus"
  // enables everything, just as "trace" does.
  const Case cases[] = {
      {"debug", false, true, true, true, true},  {"info", false, false, true, true, true},
      {"warn", false, false, false, true, true}, {"error", false, false, false, false, true},
      {"trace", true, true, true, true, true},   {"bogus", true, true, true, true, true},
  };
  for (const auto& c : cases) {
    SetLevel(c.word);
    EXPECT_EQ(Enabled(Level::trace), c.trace) << c.word;
    EXPECT_EQ(Enabled(Level::debug), c.debug) << c.word;
    EXPECT_EQ(Enabled(Level::info), c.info) << c.word;
    EXPECT_EQ(Enabled(Level::warn), c.warn) << c.word;
    EXPECT_EQ(Enabled(Level::error), c.error) << c.word;
  }
  SetLevel("info");
}

struct RecordingSink : LineSink {
  std::vector<std::string> lines;
  // The view is copied into a string of its own, so the recorded line does not depend on the
  // caller's buffer.
  void WriteLine(std::string_view line) override { lines.emplace_back(line); }
};

// A display takes the whole line in place of the destination; chunk progress
// lines are left out while it stands for them, and only they are.
TEST(LogSink, TakesWholeLinesAndHidesProgressOnlyWhenAsked) {
  RecordingSink sink;
  SetLevel("info");
  SetSink(&sink);
  Info("plain {}", 1);
  Progress("chunk {}", 1);
  HideProgress(true);
  Progress("chunk {}", 2);
  Info("plain {}", 2);
  HideProgress(false);
  // The sink is a local object, so it is detached before the assertions: a failed ASSERT returns
  // early and would otherwise leave a dangling pointer behind. Of the four messages only "chunk 2"
  // is missing, which leaves three lines.
  SetSink(nullptr);
  ASSERT_EQ(sink.lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(sink.lines[0], std::regex(R"(\[info\]\t\S+ \S+ plain 1\n)"))) << sink.lines[0];
  EXPECT_TRUE(std::regex_match(sink.lines[1], std::regex(R"(\[info\]\t\S+ \S+ chunk 1\n)"))) << sink.lines[1];
  EXPECT_NE(sink.lines[2].find("plain 2"), std::string::npos);
}

// The process's own last line comes after every line of the tasks still
// running: a line already being written when Stop is called is out before
// Stop returns, and none is written after. (Stop ends logging for the rest of
// this test's process.)
TEST(LogStop, NoLineFollowsTheLastOne) {
  struct SlowSink : LineSink {
    std::mutex mu;
    std::vector<std::string> lines;
    std::atomic<bool> writing{false};
    void WriteLine(std::string_view line) override {
      writing = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a line under way: a slow writer
      std::lock_guard lock(mu);
      lines.emplace_back(line);
    }
  } sink;
  SetLevel("info");
  SetSink(&sink);
  std::thread task([&] {
    for (int i = 0; i < 1000; ++i) Info("task line {}", i);
  });
  while (!sink.writing) std::this_thread::yield();  // a line's write has begun
  Stop();
  {
    std::lock_guard lock(sink.mu);
    sink.lines.emplace_back("the last line");  // as the process writes its own, at once
  }
  task.join();
  SetSink(nullptr);
  ASSERT_GE(sink.lines.size(), 2u);
  EXPECT_EQ(sink.lines.back(), "the last line");
}

}  // namespace
}  // namespace nubix::log
