/*
 * Splits a question into its two texts and shows it as a modal dialog whose nested loop holds up
 * the caller until there is an answer. The open dialog is kept in a member for just that time, so
 * that a callback running inside the nested loop can cancel it.
 */
#include "gtk/question_box.h"

#include <gtk/gtk.h>

#include "gtk/mark_pixbuf.h"

namespace velmo::desktop {

std::pair<std::string, std::string> question_texts(const std::string& text) {
  const std::size_t gap = text.find("\n\n");
  if (gap == std::string::npos) return {text, ""};
  // The two newlines belong to neither text: "a\n\nb" has its gap at 1 and gives "a" and "b".
  return {text.substr(0, gap), text.substr(gap + 2)};
}

bool QuestionBox::ask(const std::string& text, const std::string& caption) {
  const auto [primary, secondary] = question_texts(text);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_YES_NO,
                                             "%s", primary.c_str());
  if (!secondary.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
  }
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  set_mark_icons(GTK_WINDOW(dialog));
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
  // The default alone is not enough: Enter presses the button that has the focus.
  if (GtkWidget* no = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO)) {
    gtk_widget_grab_focus(no);
  }
  gtk_window_present(GTK_WINDOW(dialog));
  open_ = dialog;
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  open_ = nullptr;
  gtk_widget_destroy(dialog);
  return response == GTK_RESPONSE_YES;
}

void QuestionBox::cancel() {
  // With no dialog open this does nothing; otherwise the response makes gtk_dialog_run return, and
  // ask cleans up as for a click.
  if (open_ != nullptr) gtk_dialog_response(GTK_DIALOG(open_), GTK_RESPONSE_NO);
}

}  // namespace velmo::desktop
