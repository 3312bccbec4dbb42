#include "gtk/page_fixtures.h"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>

#include "base/json.h"
#include "platform/environment.h"

namespace velmo::desktop {

namespace {

void say(const std::string& line) {
  std::fprintf(stderr, "velmo-app: page fixtures: %s\n", line.c_str());
  std::fflush(stderr);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
  // Committed comes before the new document's first script, so the line stands before
  // everything that document sends.
  if (load_event == WEBKIT_LOAD_COMMITTED) static_cast<PageFixtures*>(data)->record_load();
}

gboolean on_scripts(GIOChannel*, GIOCondition, gpointer data) {
  static_cast<PageFixtures*>(data)->read_scripts();
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::unique_ptr<PageFixtures> PageFixtures::from_environment(Page page) {
  const std::optional<std::string> folder = non_empty_environment_variable("VELMO_APP_PAGE_FIXTURES");
  if (!folder) return nullptr;
  return std::unique_ptr<PageFixtures>(new PageFixtures(std::move(page), *folder));
}

PageFixtures::PageFixtures(Page page, const std::string& folder) : page_(std::move(page)) {
  const std::filesystem::path top(folder);
  sent_ = std::fopen((top / "sent").c_str(), "a");
  if (!sent_) say("cannot write " + (top / "sent").string());
  // Opened for reading and writing, a FIFO neither waits for a writer nor ends when the
  // test's writer closes it.
  GError* error = nullptr;
  scripts_ = g_io_channel_new_file((top / "scripts").c_str(), "r+", &error);
  if (!scripts_) {
    say(std::string("cannot read the scripts: ") + error->message);
    g_error_free(error);
    return;
  }
  (void)g_io_channel_set_encoding(scripts_, nullptr, nullptr);
  (void)g_io_channel_set_flags(scripts_, G_IO_FLAG_NONBLOCK, nullptr);
  scripts_watch_ = g_io_add_watch(scripts_, G_IO_IN, on_scripts, this);
}

PageFixtures::~PageFixtures() {
  if (scripts_watch_) g_source_remove(scripts_watch_);
  if (scripts_) g_io_channel_unref(scripts_);
  if (sent_) std::fclose(sent_);
}

void PageFixtures::record(const std::string& message) { write_line(json_quote(message)); }

void PageFixtures::record_load() { write_line("loaded"); }

void PageFixtures::watch(WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

void PageFixtures::write_line(const std::string& line) {
  if (!sent_) return;
  // Whole lines, at once: the test reads the file right after each of its steps.
  std::fputs((line + "\n").c_str(), sent_);
  std::fflush(sent_);
}

void PageFixtures::read_scripts() {
  // Every whole line there is now; a part line waits in the channel for its end.
  for (;;) {
    gchar* line = nullptr;
    gsize length = 0;
    gsize end = 0;
    if (g_io_channel_read_line(scripts_, &line, &length, &end, nullptr) != G_IO_STATUS_NORMAL) return;
    const std::string script(line, end);
    g_free(line);
    if (script == "load") {
      page_.load_again();
    } else if (!script.empty()) {
      page_.run_script(script);
    }
  }
}

}  // namespace velmo::desktop
