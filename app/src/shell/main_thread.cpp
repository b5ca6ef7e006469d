/*
 * Moves a callable to the heap and gives it to GLib's default main context, which runs it once and
 * then frees it.
 */
#include "shell/main_thread.hpp"

#include <glib.h>

#include <memory>

namespace app_lib {

namespace {

using Work = std::function<void()>;

gboolean run_work(gpointer data) {
  (*static_cast<Work*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy_work(gpointer data) { std::unique_ptr<Work>{static_cast<Work*>(data)}; }

}  // namespace

void post_to_main(std::function<void()> work) {
  auto owned = std::make_unique<Work>(std::move(work));
  // A caller that already owns the default context has its work run before this call returns.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_work, owned.release(), destroy_work);
}

}  // namespace app_lib
