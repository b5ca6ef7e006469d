/*
 * Checks, on real descriptors, a helper that writes a whole buffer and returns an error code, and
 * the text made from such codes. A false result means that everything was written.
 */
#include "base/posix_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "base/unique_fd.hpp"

namespace corvane::base {
namespace {

// A pipe takes 64 KiB at a time, so the write goes through in many partial writes.
TEST(PosixIo, WriteAllCarriesEveryByteThroughPartialWritesAndReportsTheFailingOne) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  base::UniqueFd read_end(ends[0]);
  base::UniqueFd write_end(ends[1]);
  std::string bytes(1 << 20, '\0');
  // Since 7 is odd, i * 7 runs through all 256 byte values before it repeats, so the comparison
  // covers content as well as length.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  // The reader has to run on its own thread: with nobody draining the pipe, the write below would
  // block once it is full.
  auto drained = std::async(std::launch::async, [&read_end] {
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    return got;
  });
  EXPECT_FALSE(write_all(write_end.get(), bytes));
  // Closing the write end is what lets the reader see end of file; without it drained.get() would
  // wait forever.
  write_end.reset();
  EXPECT_EQ(drained.get(), bytes);

  base::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  // Linux fails each write to /dev/full with ENOSPC.
  EXPECT_EQ(write_all(full.get(), "x"), std::errc::no_space_on_device);
  EXPECT_EQ(write_all(-1, "x"), std::errc::bad_file_descriptor);
  EXPECT_FALSE(write_all(-1, "")) << "nothing to write is no write";
}

TEST(PosixIo, ErrorTextsNameTheSystemsNumberOrTheOtherCategorysMessage) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(os_error(EISDIR)), "Is a directory (os error 21)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::io_error)), "Input/output error (os error 5)");
  // This code's number belongs to another category and is no errno, so it must not be shown as an
  // os error.
  const std::error_code other = std::make_error_code(std::future_errc::broken_promise);
  EXPECT_EQ(os_error_text(other), other.message());
}

}  // namespace
}  // namespace corvane::base
