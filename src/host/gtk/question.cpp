/*
 * Shows a modal warning with a keep button and a lose button and hands the choice to a callback
 * once. The callback is moved to the heap and tied to the response handler's closure, which
 * deletes it when the handler is disconnected, as when the dialog is destroyed.
 */
#include "host/gtk/question.hpp"

#include <utility>

namespace host::gtk {

namespace {

using Answered = std::function<void(bool)>;

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  // Taken before the dialog goes, which frees `data`.
  Answered answered = std::move(*static_cast<Answered*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Only the lose button's OK counts as losing; Cancel, Escape and closing the dialog all give
  // false.
  answered(response == GTK_RESPONSE_OK);
}

}  // namespace

void ask_before_losing(GtkWindow* parent, const LosingQuestion& question, Answered answered) {
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", question.text);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.detail);
  if (const char* title = gtk_window_get_title(parent))
    gtk_window_set_title(GTK_WINDOW(dialog), title);
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.keep, GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.lose, GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_response), new Answered(std::move(answered)),
      [](gpointer data, GClosure*) { delete static_cast<Answered*>(data); }, GConnectFlags(0));
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace host::gtk
