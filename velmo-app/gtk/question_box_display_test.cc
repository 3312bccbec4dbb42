// The quit questions' dialogs as GTK builds them, on a display (tests/desktop/with_display.sh).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "gtk/question_box.h"
#include "logic/quit_flow.h"

namespace velmo::desktop {
namespace {

void collect_images(GtkWidget* widget, std::vector<GtkWidget*>& images) {
  if (GTK_IS_IMAGE(widget)) images.push_back(widget);
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr; child = child->next) {
      collect_images(GTK_WIDGET(child->data), images);
    }
    g_list_free(children);
  }
}

std::string icon_name(GtkWidget* image) {
  const gchar* name = nullptr;
  gtk_image_get_icon_name(GTK_IMAGE(image), &name, nullptr);
  return name != nullptr ? name : "";
}

class QuestionDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
};

// Both questions are warnings: the message type, and the icon that GTK 3 no longer draws for
// it by itself, shown at the dialog's size once the dialog is on the screen.
TEST_F(QuestionDialog, BothQuitQuestionsAreWarningsWithTheWarningIconShown) {
  for (const char* question : {kQuitQuestion, kQuitSureQuestion}) {
    SCOPED_TRACE(question);
    GtkWidget* dialog = make_question_dialog(question, "Velmo");
    GtkMessageType type = GTK_MESSAGE_OTHER;
    g_object_get(dialog, "message-type", &type, nullptr);
    EXPECT_EQ(type, GTK_MESSAGE_WARNING);

    gtk_widget_show(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    std::vector<GtkWidget*> images;
    collect_images(dialog, images);
    int warning_icons = 0;
    for (GtkWidget* image : images) {
      if (icon_name(image) != "dialog-warning" || !gtk_widget_get_mapped(image)) continue;
      ++warning_icons;
      GtkIconSize size = GTK_ICON_SIZE_INVALID;
      gtk_image_get_icon_name(GTK_IMAGE(image), nullptr, &size);
      EXPECT_EQ(size, GTK_ICON_SIZE_DIALOG);
    }
    EXPECT_EQ(warning_icons, 1);
    gtk_widget_destroy(dialog);
  }
}

}  // namespace
}  // namespace velmo::desktop
