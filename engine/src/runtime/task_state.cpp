/*
 * Carries a cancel request to a running task and words the error of one that ended badly. cancel()
 * sets a flag and the token on the calling thread, then posts the signal to the strand. describe()
 * later reads that flag to tell a cancellation from a failure. The strand is guarded by a mutex
 * until release_strand() empties it.
 */
#include "runtime/task_state.hpp"

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

namespace corvane::runtime {

namespace {

// `||` reports a pair of failures as multiple_exceptions; the first one is the cause.
std::exception_ptr root_cause(std::exception_ptr failure) {
  for (;;) {
    try {
      std::rethrow_exception(failure);
    } catch (const boost::asio::multiple_exceptions& several) {
      // Each turn peels one layer, so nested pairs end at the innermost first failure.
      if (!several.first_exception()) return failure;
      failure = several.first_exception();
    } catch (...) {
      return failure;
    }
  }
}

bool is_operation_aborted(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& error) {
    return error.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

std::string describe_exception(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

}  // namespace

TaskControl::TaskControl(boost::asio::any_io_executor strand, std::string name, CancellationToken token)
    : strand_(std::move(strand)), name_(std::move(name)), token_(std::move(token)) {}

boost::asio::any_io_executor TaskControl::strand() const {
  std::lock_guard lock(strand_mutex_);
  return strand_;
}

void TaskControl::release_strand() {
  // Declared before the lock, so the strand is destroyed after the mutex is released.
  boost::asio::any_io_executor released;
  std::lock_guard lock(strand_mutex_);
  released.swap(strand_);
}

void TaskControl::cancel() {
  // Set before the task can be aborted, so describe() finds it while the task unwinds.
  cancel_requested_.store(true);
  token_.cancel();
  // A copy, empty once the strand was released; there is then nothing to post to.
  const boost::asio::any_io_executor running_on = strand();
  if (done() || !running_on) return;
  boost::asio::post(running_on,
                    [self = shared_from_this()] { self->signal_.emit(boost::asio::cancellation_type::terminal); });
}

CorvaneError TaskControl::describe(std::exception_ptr failure) const {
  failure = root_cause(std::move(failure));
  // Both are needed: operation_aborted without a cancel() call counts as a failure.
  if (cancel_requested_.load() && is_operation_aborted(failure)) {
    return CorvaneError::process(fmt::format("task '{}' was cancelled", name_));
  }
  return CorvaneError::process(fmt::format("task '{}' failed: {}", name_, describe_exception(failure)));
}

CorvaneError TaskControl::abandoned() const {
  return CorvaneError::process(fmt::format("task '{}' was dropped before it finished", name_));
}

}  // namespace corvane::runtime
