// The quit flow's questions as modal GTK message dialogs: Yes and No with No the default, a
// warning icon, kept above other windows and brought to the front. The text before its first
// empty line is the primary text, the rest the secondary; a text without an empty line is
// split after its first question. The dialog runs a nested loop until
// it is answered; the event loop keeps events posted meanwhile for later. Main thread only.
#pragma once

#include <string>
#include <utility>

typedef struct _GtkWidget GtkWidget;

namespace velmo::desktop {

// The primary and the secondary text (empty when there is none).
std::pair<std::string, std::string> question_texts(const std::string& text);

// The dialog of the question, not shown yet; the caller destroys it.
GtkWidget* make_question_dialog(const std::string& text, const std::string& caption);

class QuestionBox {
 public:
  // True for Yes; anything else (No, Escape, the box closed, cancel()) is false.
  bool ask(const std::string& text, const std::string& caption);

  // Answers the open question with No, so that the program can end.
  void cancel();

 private:
  GtkWidget* open_ = nullptr;
};

}  // namespace velmo::desktop
