/*
 * Shows a message dialog and returns without waiting; the response reaches the asker later through
 * the promise. The promise moves to the heap, where the response handler fulfils it and the
 * handler's destroy notice frees it.
 */
#include "shell/native_dialog.hpp"

#include <memory>

namespace app_lib {

namespace {

using Answer = std::promise<DialogAnswer>;

DialogAnswer answer_of(int response) {
  switch (response) {
    case GTK_RESPONSE_OK:
      return DialogAnswer::Ok;
    case GTK_RESPONSE_YES:
      return DialogAnswer::Yes;
    case GTK_RESPONSE_NO:
      return DialogAnswer::No;
    default:
      // Closing the window without a button lands here, as GTK_RESPONSE_DELETE_EVENT.
      return DialogAnswer::Closed;
  }
}

void on_response(GtkDialog* dialog, int response, gpointer data) {
  static_cast<Answer*>(data)->set_value(answer_of(response));
  // Destroying the dialog also drops this handler and frees the promise, so the value has to be
  // set first.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void release_answer(gpointer data, GClosure*) { std::unique_ptr<Answer>{static_cast<Answer*>(data)}; }

GtkMessageType message_type(DialogKind kind) {
  switch (kind) {
    case DialogKind::Warning:
      return GTK_MESSAGE_WARNING;
    case DialogKind::Error:
      return GTK_MESSAGE_ERROR;
    case DialogKind::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

}  // namespace

void show_native_dialog(GtkWindow* parent, const DialogRequest& request, std::promise<DialogAnswer> promise) {
  auto answer = std::make_unique<Answer>(std::move(promise));
  // The message is passed as an argument to "%s", so a percent sign in it, as in "50% done", is
  // shown literally instead of being read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(request.kind),
      request.buttons == DialogButtons::YesNo ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  // The promise goes with the signal handler, which goes with the dialog: a dialog destroyed
  // unanswered (its parent closing) breaks the promise instead of leaving the task waiting.
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), answer.release(), release_answer,
                        GConnectFlags{});
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace app_lib
