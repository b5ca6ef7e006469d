/*
 * Sends events through the logging facade and reads them back from whichever sink is installed,
 * checking filtering, lazy formatting, sink swapping and the finished text line. The sink and the
 * minimum level are global state, so the fixture puts both back after its tests. Two kinds of sink
 * observe events: a scoped capture that installs itself and restores the previous state when it
 * ends, and a plain sink passed to set_sink. The tests on level names and line layout need
 * neither, since they only compare return values.
 */
#include "log/log.hpp"

#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/capture_sink.hpp"

namespace corvane::log::lazy_log_test {
// Counts how often fmt turns it into text.
struct FormatCounter {
  // A pointer, because format gets the counter by const reference and still has to count. The int
  // must outlive the log calls that use it.
  int* formatted;
};
}  // namespace corvane::log::lazy_log_test

// A specialization has to be declared in a namespace that encloses fmt, so the project namespace
// is closed before it and reopened after. The string_view base supplies parse, which leaves format
// to count and pass on a fixed text.
template <>
struct fmt::formatter<corvane::log::lazy_log_test::FormatCounter> : fmt::formatter<std::string_view> {
  auto format(const corvane::log::lazy_log_test::FormatCounter& counter, format_context& context) const {
    ++*counter.formatted;
    return fmt::formatter<std::string_view>::format("counted", context);
  }
};

namespace corvane::log {
namespace {

using ::testing::ElementsAre;

constexpr std::string_view target = "corvane::log::log_test";

// Keeps events like CaptureSink does, but as a plain sink, to see what reaches a sink installed by hand.
class CountingSink final : public Sink {
 public:
  // Locks because the concurrency test logs into one sink from four threads.
  void write(const Event& event) override {
    std::lock_guard lock(mutex);
    messages.push_back(event.message);
  }
  // Public so that a test can hold it while reading messages directly.
  std::mutex mutex;
  std::vector<std::string> messages;
};

// Restores the facade's global state after tests that change it by hand.
class LogTest : public ::testing::Test {
 protected:
  // Runs even after a failed assertion, so a sink or level set by hand cannot leak into the next
  // test. CORVANE_LOG is not covered here; the test that sets it also unsets it.
  void TearDown() override {
    set_sink(default_sink());
    set_min_level(Level::Info);
  }
};

TEST_F(LogTest, CaptureSeesExactMessagesAndFieldsAsText) {
  CaptureSink capture;
  const std::string name = "web";
  const std::uint16_t port = 8080;
  // The field values differ in type to cover the conversions to text. The size is the largest
  // 64-bit value and would print as -1 if it passed through a signed type. The bare literal
  // "binary" must stay text, although a char pointer also converts to bool and could come out as
  // "true".
  info("corvane::reconciler::store", fmt::format("Service '{}' started", name),
       {{"service", name},
        {"port", port},
        {"pid", -42},
        {"size", std::size_t{18'446'744'073'709'551'615u}},
        {"healthy", true},
        {"ratio", 0.1},
        {"path", std::string_view("/tmp/a b")},
        {"kind", "binary"}});
  debug(target, "details");

  const std::vector<Event> events = capture.events();
  // Must stop the test on a mismatch, since the lines below index into the vector.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, Level::Info);
  EXPECT_EQ(events[0].target, "corvane::reconciler::store");
  EXPECT_EQ(events[0].message, "Service 'web' started");
  EXPECT_THAT(events[0].fields, ElementsAre(EventField{"service", "web"}, EventField{"port", "8080"},
                                            EventField{"pid", "-42"}, EventField{"size", "18446744073709551615"},
                                            EventField{"healthy", "true"}, EventField{"ratio", "0.1"},
                                            EventField{"path", "/tmp/a b"}, EventField{"kind", "binary"}));
  EXPECT_EQ(events[0].field("port"), "8080");
  EXPECT_EQ(events[0].field("missing"), std::nullopt);
  EXPECT_EQ(events[1].level, Level::Debug);
  EXPECT_TRUE(events[1].fields.empty());

  EXPECT_THAT(capture.messages(), ElementsAre("Service 'web' started", "details"));
  EXPECT_TRUE(capture.contains(Level::Info, "Service 'web' started"));
  EXPECT_FALSE(capture.contains(Level::Warn, "Service 'web' started"));
  // A prefix is not enough: contains compares the whole message as well as the level.
  EXPECT_FALSE(capture.contains(Level::Info, "Service 'web'"));
  capture.clear();
  EXPECT_TRUE(capture.events().empty());
}

TEST_F(LogTest, CaptureRestoresThePreviousSinkAndLevel) {
  const auto outer = std::make_shared<CountingSink>();
  set_sink(outer);
  set_min_level(Level::Warn);
  {
    CaptureSink capture;
    // Creating a capture lowers the level to Debug, so the Warn set above does not hide anything
    // from it.
    EXPECT_EQ(min_level(), Level::Debug);
    {
      CaptureSink inner;
      warn(target, "to the inner capture");
      EXPECT_EQ(inner.count(Level::Warn, "to the inner capture"), 1u);
    }
    // With the inner capture gone, events reach this one again. It holds only this message, so the
    // inner one did not pass its event outwards.
    warn(target, "to the capture");
    EXPECT_THAT(capture.messages(), ElementsAre("to the capture"));
  }
  // The level returns to the Warn that was in force before the capture, not to the default Info.
  // That is why the info event below is dropped and only the error arrives.
  EXPECT_EQ(min_level(), Level::Warn);
  info(target, "filtered out");
  error(target, "to the outer sink");
  EXPECT_THAT(outer->messages, ElementsAre("to the outer sink"));
}

TEST_F(LogTest, MinimumLevelFiltersLowerLevels) {
  const auto sink = std::make_shared<CountingSink>();
  set_sink(sink);
  // An event is delivered when its level is at or above the minimum: with Warn set, "warn" and
  // "error" arrive and the two lower ones do not.
  const struct {
    Level minimum;
    std::vector<std::string> delivered;
  } cases[] = {
      {Level::Debug, {"debug", "info", "warn", "error"}},
      {Level::Info, {"info", "warn", "error"}},
      {Level::Warn, {"warn", "error"}},
      {Level::Error, {"error"}},
  };
  for (const auto& c : cases) {
    sink->messages.clear();
    set_min_level(c.minimum);
    debug(target, "debug");
    info(target, "info");
    warn(target, "warn");
    error(target, "error");
    EXPECT_EQ(sink->messages, c.delivered) << c.minimum;
  }
}

TEST_F(LogTest, AFormatAndItsArgumentsBecomeTextOnlyAtAnEnabledLevel) {
  const auto sink = std::make_shared<CountingSink>();
  set_sink(sink);
  int formatted = 0;
  const lazy_log_test::FormatCounter counter{&formatted};
  set_min_level(Level::Info);
  debug(target, "value {}", counter);
  // The general form with an explicit level has to skip formatting just as the debug shorthand
  // does.
  at(Level::Debug, target, "value {}", counter);
  EXPECT_EQ(formatted, 0);
  EXPECT_TRUE(sink->messages.empty());

  at(Level::Warn, target, "value {} of {}", counter, 2);
  set_min_level(Level::Debug);
  debug(target, "value {}", counter);
  // One count comes from the Warn event and one from the Debug event sent after the level was
  // lowered. The two filtered calls above added none.
  EXPECT_EQ(formatted, 2);
  EXPECT_EQ(sink->messages, (std::vector<std::string>{"value counted of 2", "value counted"}));
}

TEST_F(LogTest, NullSinkDropsEvents) {
  const auto previous = set_sink(nullptr);
  // Relies on the default sink being in place at the start, which TearDown ensures for tests that
  // ran earlier.
  EXPECT_EQ(previous, default_sink());
  error(target, "nowhere");
  // Getting null back shows that null itself was installed and not replaced by the default sink.
  EXPECT_EQ(set_sink(previous), nullptr);
}

TEST_F(LogTest, InitFromEnvReadsCorvaneLog) {
  const struct {
    const char* value;
    Level level;
  } cases[] = {{"debug", Level::Debug}, {"WARN", Level::Warn}, {"Error", Level::Error}, {"info", Level::Info}};
  for (const auto& c : cases) {
    set_min_level(Level::Info);
    ASSERT_EQ(setenv("CORVANE_LOG", c.value, 1), 0);
    init_from_env();
    EXPECT_EQ(min_level(), c.level) << c.value;
  }

  // Starts from a level other than the default, so a reset to Info would be noticed when the
  // variable is unset.
  set_min_level(Level::Error);
  ASSERT_EQ(unsetenv("CORVANE_LOG"), 0);
  init_from_env();
  EXPECT_EQ(min_level(), Level::Error);

  {
    CaptureSink capture;
    // Has to come after the capture is created, because that sets the level to Debug. The warning
    // about the bad value still passes, as Warn meets the minimum.
    set_min_level(Level::Warn);
    ASSERT_EQ(setenv("CORVANE_LOG", "verbose", 1), 0);
    init_from_env();
    EXPECT_EQ(min_level(), Level::Warn);
    EXPECT_TRUE(
        capture.contains(Level::Warn, "Ignoring CORVANE_LOG value 'verbose': expected debug, info, warn or error"));
  }
  unsetenv("CORVANE_LOG");
}

TEST_F(LogTest, ConcurrentEventsEachReachExactlyOneSink) {
  CaptureSink capture;
  const auto other = std::make_shared<CountingSink>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Takes t by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) info(target, "tick", {{"thread", t}, {"i", i}});
    });
  }
  // Swapping sinks while others log must neither lose nor duplicate an event.
  for (int i = 0; i < 200; ++i) set_sink(set_sink(other));
  for (std::thread& thread : threads) thread.join();
  std::lock_guard lock(other->mutex);
  // How the events split between the sinks depends on timing, so only the sum is fixed: 4 threads
  // times 500 events is 2000.
  EXPECT_EQ(capture.count(Level::Info, "tick") + other->messages.size(), 2000u);
}

TEST(LogLevel, HasNamesAndReadsThemInAnyCase) {
  EXPECT_EQ(level_name(Level::Debug), "DEBUG");
  EXPECT_EQ(level_name(Level::Info), "INFO");
  EXPECT_EQ(level_name(Level::Warn), "WARN");
  EXPECT_EQ(level_name(Level::Error), "ERROR");
  EXPECT_EQ(parse_level("debug"), Level::Debug);
  EXPECT_EQ(parse_level("Info"), Level::Info);
  EXPECT_EQ(parse_level("WARN"), Level::Warn);
  EXPECT_EQ(parse_level("error"), Level::Error);
  for (const char* text : {"", "warning", "trace", " info", "err"}) EXPECT_EQ(parse_level(text), std::nullopt) << text;
}

TEST(LogLine, IsOneLineWithAlignedLevelAndQuotedFields) {
  Event event{Level::Info,
              "corvane::manifest::manifest",
              "Parsing manifest string",
              {{"service", "web"}, {"port", "8080"}},
              *base::UtcTime::from_unix(1'767'225'600, 123'456'789)};
  // The level is padded on the left to five characters, so INFO lines up with DEBUG. The
  // 123'456'789 nanoseconds are cut to .123, and simple field values stay unquoted.
  EXPECT_EQ(format_line(event),
            "2026-01-01T00:00:00.123Z  INFO corvane::manifest::manifest: Parsing manifest string "
            "service=web port=8080");

  event.level = Level::Debug;
  event.message = "two\nlines\tand \"quotes\"";
  event.fields = {{"empty", ""}, {"spaced", "a b"}, {"quoted", "say \"hi\"\\"}, {"line", "x\ny"}, {"eq", "a=b"}};
  event.time = base::UtcTime::from_unix_seconds(1'767'225'600);
  // Newlines and tabs are escaped in the message, but its quotes stay as they are. Field values
  // are quoted when they are empty or hold a space, quote, newline or equals sign, and quotes and
  // backslashes inside them are escaped.
  EXPECT_EQ(format_line(event),
            "2026-01-01T00:00:00.000Z DEBUG corvane::manifest::manifest: two\\nlines\\tand \"quotes\" empty=\"\" "
            "spaced=\"a b\" quoted=\"say \\\"hi\\\"\\\\\" line=\"x\\ny\" eq=\"a=b\"");
}

}  // namespace
}  // namespace corvane::log
