#pragma once
// Runs one piece of work per item with at most `limit` of them in flight, and gives their results
// in the order the pieces finished. The next item starts as soon as one finishes.
//
// The pieces are coroutines of the caller's own, not tasks of their own: each runs on the caller's
// executor (which must be a strand, as every spawned task's is), and when the caller is cancelled
// every piece in flight is cancelled and unwound before the cancellation reaches the caller. So a
// piece may borrow from the caller's frame what outlives the call.
//
//   std::vector<Result<int>> sizes = co_await run_in_flight<std::string, Result<int>>(
//       std::move(names), 10, [&](std::string name) { return size_of(std::move(name)); });

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace corvane::runtime {

namespace in_flight_detail {

// How one piece ended: its value, or what it threw.
template <class T>
struct Outcome {
  std::size_t lane = 0;
  std::optional<T> value;
  std::exception_ptr failure;
};

template <class T>
using Finished = boost::asio::experimental::channel<void(boost::system::error_code, Outcome<T>)>;

// Reports the end of a piece however it ends; the channel has room for every piece in flight.
template <class T>
boost::asio::awaitable<void> run_piece(std::shared_ptr<Finished<T>> finished, std::size_t lane,
                                       boost::asio::awaitable<T> piece) {
  Outcome<T> outcome;
  outcome.lane = lane;
  try {
    outcome.value.emplace(co_await std::move(piece));
  } catch (...) {
    outcome.failure = std::current_exception();
  }
  finished->try_send(boost::system::error_code{}, std::move(outcome));
}

// run_piece catches everything, so there is nothing to report here.
struct PieceCompletion {
  void operator()(std::exception_ptr) const noexcept {}
};

}  // namespace in_flight_detail

template <class Item, class T>
boost::asio::awaitable<std::vector<T>> run_in_flight(std::vector<Item> items, std::size_t limit,
                                                     std::function<boost::asio::awaitable<T>(Item)> work) {
  using in_flight_detail::Outcome;
  if (limit == 0) limit = 1;
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  auto finished = std::make_shared<in_flight_detail::Finished<T>>(executor, limit);
  // One signal per lane; a lane carries one piece at a time.
  std::vector<boost::asio::cancellation_signal> signals(limit);
  std::vector<std::size_t> free_lanes;
  for (std::size_t lane = limit; lane > 0; --lane) free_lanes.push_back(lane - 1);

  std::vector<T> results;
  results.reserve(items.size());
  std::size_t next = 0;
  std::size_t in_flight = 0;
  std::exception_ptr failure;
  bool abandoned = false;

  while (next < items.size() || in_flight > 0) {
    while (!abandoned && !failure && next < items.size() && !free_lanes.empty()) {
      const std::size_t lane = free_lanes.back();
      free_lanes.pop_back();
      boost::asio::awaitable<T> piece = work(std::move(items[next++]));
      boost::asio::co_spawn(executor, in_flight_detail::run_piece<T>(finished, lane, std::move(piece)),
                            boost::asio::bind_cancellation_slot(signals[lane].slot(),
                                                                in_flight_detail::PieceCompletion{}));
      ++in_flight;
    }
    if (in_flight == 0) break;
    std::optional<Outcome<T>> outcome;
    std::exception_ptr interrupted;
    try {
      outcome.emplace(co_await finished->async_receive(boost::asio::use_awaitable));
    } catch (...) {
      interrupted = std::current_exception();
    }
    if (interrupted) {
      // The caller was cancelled: take every piece down, and wait for them without being
      // interrupted again, so that nothing they borrowed goes away under them.
      if (!abandoned) {
        abandoned = true;
        failure = interrupted;
        co_await boost::asio::this_coro::reset_cancellation_state();
        co_await boost::asio::this_coro::throw_if_cancelled(false);
        for (auto& signal : signals) signal.emit(boost::asio::cancellation_type::all);
      }
      continue;
    }
    --in_flight;
    free_lanes.push_back(outcome->lane);
    if (outcome->failure) {
      if (!failure) {
        failure = outcome->failure;
        for (auto& signal : signals) signal.emit(boost::asio::cancellation_type::all);
      }
      continue;
    }
    if (!abandoned && !failure) results.push_back(std::move(*outcome->value));
  }
  if (failure) std::rethrow_exception(failure);
  co_return results;
}

}  // namespace corvane::runtime
