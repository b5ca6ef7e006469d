/*
 * Checks on real pipes that StreamWatch reports, by position, which streams have bytes or have
 * ended, with epoll and poll giving the same answers.
 */
#include "relay/stream_watch.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_pipe.hpp"

namespace corvane::relay {
namespace {

using Ready = StreamWatch::Ready;
using corvane::testing::make_pipe;
using Pipe = corvane::testing::TestPipe;

// Either way of waiting tells which stream has bytes or has ended, and forgets one it stopped watching.
TEST(StreamWatch, TellsWhichStreamIsReadyAndForgetsOnesItStopped) {
  for (const auto mechanism : {StreamWatch::Mechanism::Epoll, StreamWatch::Mechanism::Poll}) {
    SCOPED_TRACE(mechanism == StreamWatch::Mechanism::Epoll ? "epoll" : "poll");
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    StreamWatch watch({out.read.get(), err.read.get()}, mechanism);
    EXPECT_EQ(watch.mechanism(), mechanism);

    ASSERT_EQ(::write(err.write.get(), "x", 1), 1);
    EXPECT_EQ(watch.wait(), (Ready{false, true}));
    // Closing the write end makes `out` ready through end of file. `err` is reported again because
    // its byte was never read: readiness lasts as long as its cause.
    out.write.reset();
    EXPECT_EQ(watch.wait(), (Ready{true, true}));

    watch.stop_watching(0);
    EXPECT_TRUE(watch.watching_any());
    EXPECT_EQ(watch.wait(), (Ready{false, true}));
    watch.stop_watching(1);
    EXPECT_FALSE(watch.watching_any());
  }
}

TEST(StreamWatch, AStreamNeverOpenIsNotWatched) {
  Pipe err = make_pipe();
  StreamWatch watch({-1, err.read.get()});
  // The -1 keeps its place in the answer but is never ready, so index 1 still means `err`.
  err.write.reset();
  EXPECT_EQ(watch.wait(), (Ready{false, true}));
  watch.stop_watching(1);
  EXPECT_FALSE(watch.watching_any());
}

}  // namespace
}  // namespace corvane::relay
