#include "updater/ask_dialog.hpp"

#include <utility>

#include "runtime/run_blocking.hpp"

namespace app_lib::updater {

boost::asio::awaitable<bool> ask_dialog(corvane::runtime::BlockingPool& pool, const ShowDialog& show,
                                        const MessageDialog& dialog) {
  if (!show) co_return false;
  // Named before it is awaited: g++ 12 destroys capturing temporaries inside co_await twice.
  auto ask = [show, dialog] {
    try {
      return show(dialog);
    } catch (...) {
      return false;
    }
  };
  co_return co_await corvane::runtime::run_blocking(pool, std::move(ask));
}

}  // namespace app_lib::updater
