#include "shell/window_focus.hpp"

// Only here: Xlib's macros stay out of the rest of the shell.
#include <gdk/gdkx.h>

namespace app_lib {

void present_window(GtkWindow* window) {
  gtk_widget_show(GTK_WIDGET(window));
  // No event of this window asked for the focus, so the last one it saw would date the request
  // (and X servers and window managers ignore focus requests older than the last focus change):
  // on X11 it is stamped with the server's time.
  guint32 now = GDK_CURRENT_TIME;
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
  if (shown != nullptr && GDK_IS_X11_WINDOW(shown)) now = gdk_x11_get_server_time(shown);
  gtk_window_present_with_time(window, now);
  gtk_window_deiconify(window);
}

}  // namespace app_lib
