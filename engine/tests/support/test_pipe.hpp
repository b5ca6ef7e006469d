#pragma once
// A pipe whose ends close themselves, for tests that play a child's output.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/unique_fd.hpp"

namespace corvane::testing {

struct TestPipe {
  base::UniqueFd read;
  base::UniqueFd write;
};

inline TestPipe make_pipe() {
  int ends[2];
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  return {base::UniqueFd(ends[0]), base::UniqueFd(ends[1])};
}

}  // namespace corvane::testing
