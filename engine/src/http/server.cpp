#include "http/server.hpp"

#include <mutex>
#include <optional>
#include <random>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/asio/strand.hpp>

#include "http/connection.hpp"
#include "http/connection_budget.hpp"
#include "http/connection_registry.hpp"
#include "http/io_threads.hpp"
#include "runtime/async_event.hpp"
#include "runtime/spawn.hpp"
#include "runtime/with_timeout.hpp"

namespace corvane::http {

namespace {

using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Resource errors say nothing about the next connection; a refused or reset peer does.
bool is_transient_peer_error(const boost::system::error_code& ec) {
  return ec == boost::asio::error::connection_aborted || ec == boost::asio::error::connection_reset ||
         ec == boost::asio::error::connection_refused;
}

std::chrono::milliseconds pause_after_failure(const ServerOptions& options) {
  thread_local std::minstd_rand random{std::random_device{}()};
  const auto low = options.accept_pause_min.count();
  const auto high = std::max(low, options.accept_pause_max.count());
  return std::chrono::milliseconds(std::uniform_int_distribution<long long>(low, high)(random));
}

// Waits for the pause, or less if the shutdown comes first.
boost::asio::awaitable<void> rest(std::chrono::milliseconds pause, const runtime::CancellationToken& shutdown) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, pause);
  co_await (timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)) || shutdown.cancelled());
}

// How long a forced close waits for the connections to notice their closed sockets.
constexpr std::chrono::seconds kAbortWait{1};

// The connections one listener holds, against its limit and the process's budget.
class ListenerSlots : public std::enable_shared_from_this<ListenerSlots> {
 public:
  enum class Taken { Yes, ListenerFull, BudgetSpent };

  ListenerSlots(std::size_t limit, ConnectionBudget* budget) : limit_(limit), budget_(budget) {}

  Taken try_take() {
    std::lock_guard lock(mutex_);
    if (open_ >= limit_) return Taken::ListenerFull;
    if (budget_ && !budget_->try_take()) return Taken::BudgetSpent;
    ++open_;
    return Taken::Yes;
  }

  void release() {
    std::lock_guard lock(mutex_);
    --open_;
    if (budget_) budget_->give_back();
    if (freed_) {
      freed_->set();
      freed_.reset();
    }
  }

  // Set once a connection of this listener has closed (at once when one is free already).
  runtime::AsyncEvent freed() {
    std::lock_guard lock(mutex_);
    if (open_ < limit_) {
      runtime::AsyncEvent now;
      now.set();
      return now;
    }
    if (!freed_) freed_.emplace();
    return *freed_;
  }

 private:
  std::mutex mutex_;
  const std::size_t limit_;
  ConnectionBudget* const budget_;
  std::size_t open_ = 0;
  std::optional<runtime::AsyncEvent> freed_;
};

// A taken slot, given back however the connection's task ends (or when it never starts).
class Slot {
 public:
  explicit Slot(std::shared_ptr<ListenerSlots> slots) : slots_(std::move(slots)) {}
  Slot(Slot&& other) noexcept = default;
  Slot& operator=(Slot&&) = delete;
  ~Slot() {
    if (slots_) slots_->release();
  }

 private:
  std::shared_ptr<ListenerSlots> slots_;
};

boost::asio::awaitable<void> holding(Slot, boost::asio::awaitable<void> connection) { co_await std::move(connection); }

bool is_aborted(const boost::system::system_error& error) {
  return error.code() == boost::asio::error::operation_aborted;
}

// What the accept loop works with, and shares with the connections it starts.
struct AcceptLoop {
  tcp::acceptor& acceptor;
  const runtime::CancellationToken& shutdown;
  const std::shared_ptr<const Router>& router;
  const std::shared_ptr<const ServerOptions>& options;
  const std::shared_ptr<ConnectionRegistry>& registry;
  const std::shared_ptr<ListenerSlots>& slots;
  boost::asio::any_io_executor executor;
  std::optional<Clock::time_point> last_warning;
};

// True with a slot taken; false after waiting for one to be freed (or for the shutdown).
boost::asio::awaitable<bool> take_slot(AcceptLoop& loop) {
  using namespace boost::asio::experimental::awaitable_operators;
  const ListenerSlots::Taken taken = loop.slots->try_take();
  if (taken == ListenerSlots::Taken::Yes) co_return true;
  // The budget is shared with other listeners, whose closes this one does not hear of.
  const auto pause =
      taken == ListenerSlots::Taken::BudgetSpent ? loop.options->accept_pause_min : std::chrono::milliseconds(60'000);
  const runtime::AsyncEvent freed = loop.slots->freed();
  co_await (freed.wait() || rest(pause, loop.shutdown));
  co_return false;
}

// Reports a failed accept, at most once an interval; after a failure of our own (not the peer's),
// pauses before the next accept.
boost::asio::awaitable<void> accept_failed(AcceptLoop& loop, const boost::system::error_code& ec) {
  const ServerOptions& settings = *loop.options;
  const bool peer_error = is_transient_peer_error(ec);
  const Clock::time_point now = Clock::now();
  const bool reported = !peer_error || settings.report_peer_accept_errors;
  if (reported && (!loop.last_warning || now - *loop.last_warning >= settings.accept_warning_interval)) {
    loop.last_warning = now;
    if (settings.events.accept_failed) settings.events.accept_failed(ec.message());
  }
  if (!peer_error) co_await rest(pause_after_failure(settings), loop.shutdown);
}

void start_connection(AcceptLoop& loop, tcp::socket socket, Slot slot,
                      const boost::asio::any_io_executor& connection_executor) {
  set_close_on_exec(socket.native_handle());
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  const tcp::endpoint peer_endpoint = socket.remote_endpoint(ignored);
  std::string peer = endpoint_text(peer_endpoint);
  if (loop.options->events.accepted) loop.options->events.accepted(peer);
  auto control = std::make_shared<ConnectionControl>(std::move(socket), std::move(peer));
  // Nobody awaits a connection: the registry is how the shutdown reaches it.
  runtime::spawn(
      connection_executor,
      holding(std::move(slot), serve_connection(std::move(control), loop.router, loop.options, loop.registry)),
      "http connection");
}

boost::asio::awaitable<void> accept_connections(AcceptLoop& loop) {
  using namespace boost::asio::experimental::awaitable_operators;
  const ServerOptions& settings = *loop.options;
  while (!loop.shutdown.is_cancelled()) {
    // At the limit nothing is accepted: the next connections wait in the backlog.
    if (!co_await take_slot(loop)) continue;
    Slot slot(loop.slots);
    // The socket is made on the executor the connection will run on.
    const boost::asio::any_io_executor connection_executor =
        settings.connection_threads ? settings.connection_threads->next()
                                    : boost::asio::any_io_executor(boost::asio::make_strand(loop.executor));
    auto first =
        co_await (loop.acceptor.async_accept(connection_executor, boost::asio::as_tuple(boost::asio::use_awaitable)) ||
                  loop.shutdown.cancelled());
    if (first.index() == 1) break;
    auto [ec, socket] = std::move(std::get<0>(first));
    if (ec) {
      if (ec == boost::asio::error::operation_aborted && loop.shutdown.is_cancelled()) break;
      // The slot goes back with `slot`.
      co_await accept_failed(loop, ec);
      continue;
    }
    start_connection(loop, std::move(socket), std::move(slot), connection_executor);
  }
}

// Closes the connections gracefully and waits for them; at once after a cancelled serve, or when the
// wait for them is cancelled.
boost::asio::awaitable<void> close_connections(tcp::acceptor& acceptor, ConnectionRegistry& registry,
                                               const ServerOptions& settings, bool aborted) {
  registry.close_all(settings.events.closing_gracefully);
  boost::system::error_code ignored;
  acceptor.close(ignored);
  if (!settings.wait_for_connections) co_return;
  if (!aborted) {
    try {
      co_await registry.drained();
      co_return;
    } catch (const boost::system::system_error& error) {
      if (!is_aborted(error)) throw;
    }
    co_await boost::asio::this_coro::reset_cancellation_state();
  }
  registry.abort_all();
  co_await runtime::with_timeout(registry.drained(), kAbortWait, "forced close");
}

}  // namespace

boost::asio::awaitable<void> serve(Listener listener, std::shared_ptr<const Router> router,
                                   runtime::CancellationToken shutdown, ServerOptions options) {
  const auto shared_options = std::make_shared<const ServerOptions>(std::move(options));
  const ServerOptions& settings = *shared_options;
  const auto registry = std::make_shared<ConnectionRegistry>();
  const auto slots = std::make_shared<ListenerSlots>(
      settings.max_connections, settings.use_connection_budget ? &ConnectionBudget::process() : nullptr);
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  AcceptLoop loop{listener.acceptor(), shutdown, router, shared_options, registry, slots, executor, std::nullopt};
  // Cancelling the task (TaskHandle::cancel) instead of the token, or during the wait for the
  // connections, closes them at once.
  bool aborted = false;
  try {
    co_await accept_connections(loop);
  } catch (const boost::system::system_error& error) {
    if (!is_aborted(error)) throw;
    aborted = true;
  }
  if (aborted) co_await boost::asio::this_coro::reset_cancellation_state();

  if (settings.events.shutdown_received) settings.events.shutdown_received();
  co_await close_connections(listener.acceptor(), *registry, settings, aborted);
}

}  // namespace corvane::http
