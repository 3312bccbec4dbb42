// For the page's own tests only (VELMO_APP_AUTOMATION): a test build started with
// VELMO_APP_PAGE_FIXTURES naming a folder shows its page to the test in place of the program.
// The program's own scripts (render, shelves, made, outcome) are not run in the page, and the
// page's messages are not handed to the handler, so nothing the page sends starts a job. Each
// text the page posts still comes over the window's script-message channel and is written to
// FOLDER/sent as a JSON string on a line of its own; each new load of the page writes a line
// "loaded" there first. Each line the test writes to the FIFO FOLDER/scripts (which the test
// makes) is run in the page as the program runs its own scripts, except a line "load", which
// loads the window's page anew (a reload would not: the page has no address to load it from).
// Main thread only.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

typedef struct _GIOChannel GIOChannel;
typedef struct _WebKitWebView WebKitWebView;

namespace velmo::desktop {

class PageFixtures {
 public:
  struct Page {
    std::function<void(const std::string& script)> run_script;
    std::function<void()> load_again;
  };

  // Null when VELMO_APP_PAGE_FIXTURES is not set. A folder whose files cannot be opened is
  // said on standard error; the page then gets no scripts or keeps no messages.
  static std::unique_ptr<PageFixtures> from_environment(Page page);
  ~PageFixtures();
  PageFixtures(const PageFixtures&) = delete;
  PageFixtures& operator=(const PageFixtures&) = delete;

  // A text the page posted through window.ipc.
  void record(const std::string& message);
  // Each view the window makes: its loads are written down.
  void watch(WebKitWebView* view);

  // For the view's and the FIFO's callbacks: a load committed; lines came on the FIFO.
  void record_load();
  void read_scripts();

 private:
  PageFixtures(Page page, const std::string& folder);
  void write_line(const std::string& line);

  Page page_;
  std::FILE* sent_ = nullptr;
  GIOChannel* scripts_ = nullptr;
  unsigned scripts_watch_ = 0;
};

}  // namespace velmo::desktop
