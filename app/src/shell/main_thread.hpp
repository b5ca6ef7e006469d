#pragma once
// GTK and WebKit are used only on the main thread; everything else hands them work through here.

#include <functional>

namespace app_lib {

// Runs `work` on the main loop's next turn; callable from any thread.
void post_to_main(std::function<void()> work);

}  // namespace app_lib
