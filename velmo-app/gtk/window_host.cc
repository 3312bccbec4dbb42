#include "gtk/window_host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "gtk/mark_pixbuf.h"
#include "gtk/page_guard.h"
#include "gtk/web_context.h"
#include "logic/desktop_state.h"
#include "logic/window_settings.h"
#include "page/built_in_page.h"
#ifdef VELMO_APP_AUTOMATION
#include "gtk/page_fixtures.h"
#include "platform/environment.h"
#endif

namespace velmo::desktop {

namespace {

void say(const std::string& line) {
  std::fprintf(stderr, "velmo-app: %s\n", line.c_str());
  std::fflush(stderr);
}

std::string window_name(std::uint64_t id) { return "window " + std::to_string(id); }

// The page the window loads. A test build given VELMO_APP_BLANK_PAGE loads an empty document
// in its place, which the desktop smoke test measures the real page against.
std::string page_text() {
#ifdef VELMO_APP_AUTOMATION
  if (non_empty_environment_variable("VELMO_APP_BLANK_PAGE")) return "<!doctype html><title>Velmo</title>";
#endif
  return built_in_page();
}

#ifdef VELMO_APP_AUTOMATION
// A test build says how long after the page's "ready" the render that answered it had run
// in the page, which the desktop smoke test prints: "window 1 render done 12 ms after ready".
struct RenderTiming {
  std::uint64_t window_id;
  std::chrono::steady_clock::time_point ready;
};

void on_render_done(GObject* view, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<RenderTiming> timing(static_cast<RenderTiming*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    say(window_name(timing->window_id) + " render failed: " + error->message);
    g_error_free(error);
    return;
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - timing->ready);
  say(window_name(timing->window_id) + " render done " + std::to_string(elapsed.count()) + " ms after ready");
}
#endif

}  // namespace

struct WindowHost::Window {
  WindowHost* host = nullptr;
  std::uint64_t id = 0;
  GtkWidget* frame = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::chrono::steady_clock::time_point made = std::chrono::steady_clock::now();
  std::string bridge_token = new_bridge_token();
  bool own_load_awaited = false;   // the program asked for its document; the view has not gone yet
  bool own_load_allowed = false;   // that navigation was let through; its document is coming
  bool own_document = false;       // the document committed is the program's own
#ifdef VELMO_APP_AUTOMATION
  std::optional<std::chrono::steady_clock::time_point> ready;  // the page said "ready"; not yet rendered
#endif

  void post(HostEvent event) const { (void)host->post_(std::move(event)); }

  // The window manager's close button: the handler decides.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->post(event::CloseRequested{window->id});
    return TRUE;
  }

  // The page's own window.close().
  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->post(event::CloseRequested{window->id});
  }

  static void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->post(event::PageProcessEnded{window->id});
  }

  // The document gets no address of its own (about:blank): not an http one, which would make
  // the page a website's, and not a file one, which would let the page read the user's files.
  // Relative addresses lead nowhere; the page's content rule refuses every load but its own
  // data addresses.
  void load_page() {
    const std::string page = page_text();
    own_load_awaited = true;
    webkit_web_view_load_html(view, page.c_str(), nullptr);
  }

  // A file chosen for the page's "Add an app from a file": a bundle is large and no text, so
  // the program adds it (command::AddBundle) and the page never reads it; any other file goes
  // to the page, which reads it as a recipe.
  static gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    auto* window = static_cast<Window*>(data);
    WindowHost* host = window->host;  // the window may be closed while the chooser is open
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new("Choose a recipe or a bundle", GTK_WINDOW(window->frame),
                                                                GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "Recipes and bundles");
    for (const char* pattern : {"*.yaml", "*.yml", "*.txt", "*.bundle"}) gtk_file_filter_add_pattern(filter, pattern);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    const gint answer = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
    gchar* path = answer == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser)) : nullptr;
    g_object_unref(chooser);
    const std::string chosen = path ? path : "";
    g_free(path);
    if (chosen.size() > 7 && chosen.ends_with(".bundle")) {
      webkit_file_chooser_request_cancel(request);
      (void)host->post_(event::PageMessage{command::AddBundle{chosen}});
    } else if (!chosen.empty()) {
      const gchar* files[] = {chosen.c_str(), nullptr};
      webkit_file_chooser_request_select_files(request, files);
    } else {
      webkit_file_chooser_request_cancel(request);
    }
    return TRUE;
  }

  // The bridge sends [token, text]; the page sends only texts. Anything else, and anything
  // not from the program's own document in the main frame, is dropped.
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* window = static_cast<Window*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_array(value)) return;
    JSCValue* token_value = jsc_value_object_get_property_at_index(value, 0);
    JSCValue* text_value = jsc_value_object_get_property_at_index(value, 1);
    gchar* token = jsc_value_is_string(token_value) ? jsc_value_to_string(token_value) : nullptr;
    gchar* text = jsc_value_is_string(text_value) ? jsc_value_to_string(text_value) : nullptr;
    g_object_unref(token_value);
    g_object_unref(text_value);
    const gchar* address = webkit_web_view_get_uri(window->view);
    const bool accepted = token && text &&
                          page_message_accepted({address ? address : "", window->own_document, token,
                                                 window->bridge_token});
    g_free(token);
    if (!accepted) {
      if (text) say(window_name(window->id) + " message refused: not from the page");
      g_free(text);
      return;
    }
#ifdef VELMO_APP_AUTOMATION
    if (std::strcmp(text, "ready") == 0) window->ready = std::chrono::steady_clock::now();
    if (window->host->fixtures_) {
      window->host->fixtures_->record(text);
      g_free(text);
      return;
    }
#endif
    window->host->take_message(text);
    g_free(text);
  }

  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto* window = static_cast<Window*>(data);
    if (navigation_allowed(uri ? uri : "", window->own_load_awaited)) {
      window->own_load_awaited = false;
      window->own_load_allowed = true;
      webkit_policy_decision_use(decision);
    } else {
      say(window_name(window->id) + " navigation refused: " + std::string(uri ? uri : "").substr(0, 80));
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  // No other window is ever made for the page.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // With the time from the window's making, which the desktop smoke test prints.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (load_event == WEBKIT_LOAD_COMMITTED) {
      // A document the program did not let through (one the view took without asking) is
      // not the page, whatever its address.
      window->own_document = window->own_load_allowed;
      window->own_load_allowed = false;
    }
    if (load_event != WEBKIT_LOAD_FINISHED) return;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - window->made);
    say(window_name(window->id) + " page loaded in " + std::to_string(elapsed.count()) + " ms");
  }
};

WindowHost::WindowHost(EventSender post, bool controlled_by_automation)
    : post_(std::move(post)), controlled_by_automation_(controlled_by_automation) {}

WindowHost::~WindowHost() {
  if (window_) forget(*window_);
  if (context_) g_object_unref(context_);
}

WebKitWebContext* WindowHost::context() {
  if (!context_) {
    context_ = make_web_context(web_view_folders(system_world()));
    if (context_made_) context_made_(context_);
  }
  return context_;
}

void WindowHost::open(std::uint64_t window_id, bool make) {
  if (!make) {
    if (!window_ || window_->id != window_id) return;
    say(window_name(window_id) + " brought back");
    gtk_window_deiconify(GTK_WINDOW(window_->frame));
    gtk_window_present(GTK_WINDOW(window_->frame));
    return;
  }
  if (window_) forget(*window_);
  say(window_name(window_id) + " made");
  auto window = std::make_unique<Window>();
  window->host = this;
  window->id = window_id;

  window->frame = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* frame = GTK_WINDOW(window->frame);
  gtk_window_set_title(frame, program_title().c_str());
  gtk_window_set_default_size(frame, kWindowWidth, kWindowHeight);
  GdkGeometry smallest{};
  smallest.min_width = kSmallestWindowWidth;
  smallest.min_height = kSmallestWindowHeight;
  gtk_window_set_geometry_hints(frame, nullptr, &smallest, GDK_HINT_MIN_SIZE);
  set_mark_icons(frame);
  g_signal_connect(window->frame, "delete-event", G_CALLBACK(&Window::on_delete), window.get());

  window->content = webkit_user_content_manager_new();
  WebKitUserScript* ipc = webkit_user_script_new(ipc_script(kMessageChannel, window->bridge_token).c_str(),
                                                 WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(window->content, ipc);
  webkit_user_script_unref(ipc);
  g_signal_connect(window->content, (std::string("script-message-received::") + kMessageChannel).c_str(),
                   G_CALLBACK(&Window::on_message), window.get());
  webkit_user_content_manager_register_script_message_handler(window->content, kMessageChannel);

  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context(), "user-content-manager",
                                              window->content, "is-controlled-by-automation",
                                              controlled_by_automation_ ? TRUE : FALSE, nullptr));
  // One plain page: drawn without OpenGL it needs no compositor in the page's process, which
  // measured about 110 MiB less with the window open and a quarter of the processor time
  // while a busy dot pulses (where there is no graphics card, GL is drawn in software).
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(window->view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(window->view, "close", G_CALLBACK(&Window::on_view_close), window.get());
  g_signal_connect(window->view, "web-process-terminated", G_CALLBACK(&Window::on_process_ended), window.get());
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(&Window::on_policy), window.get());
  g_signal_connect(window->view, "create", G_CALLBACK(&Window::on_create), window.get());
  g_signal_connect(window->view, "load-changed", G_CALLBACK(&Window::on_load_changed), window.get());
  // A file dropped on the view would be loaded in it: the view takes no drops.
  gtk_drag_dest_unset(GTK_WIDGET(window->view));
  // A driven window keeps WebKit's own chooser, which its driver answers.
  if (!controlled_by_automation_) {
    g_signal_connect(window->view, "run-file-chooser", G_CALLBACK(&Window::on_file_chooser), window.get());
  }
  gtk_container_add(GTK_CONTAINER(window->frame), GTK_WIDGET(window->view));
#ifdef VELMO_APP_AUTOMATION
  if (fixtures_) fixtures_->watch(window->view);
#endif

  window->load_page();
  gtk_widget_show_all(window->frame);
  window_ = std::move(window);
}

#ifdef VELMO_APP_AUTOMATION
void WindowHost::load_page_again() {
  if (window_) window_->load_page();
}
#endif

void WindowHost::close(std::uint64_t window_id) {
  if (!window_ || window_->id != window_id) return;
  say(window_name(window_id) + " closed");
  forget(*window_);
  window_.reset();
}

void WindowHost::forget(Window& window) {
  // Nothing of the window may reach the loop once it is going: its process ends with it.
  g_signal_handlers_disconnect_by_data(window.view, &window);
  g_signal_handlers_disconnect_by_data(window.content, &window);
  g_signal_handlers_disconnect_by_data(window.frame, &window);
  gtk_widget_destroy(window.frame);
  g_object_unref(window.content);
}

void WindowHost::run_script(const std::string& script) {
#ifdef VELMO_APP_AUTOMATION
  // What the desktop smoke test counts; the product says nothing at each render.
  say("page " + script.substr(0, script.find('(')));
#endif
  if (!window_) return;
  GAsyncReadyCallback done = nullptr;
  gpointer done_data = nullptr;
#ifdef VELMO_APP_AUTOMATION
  if (window_->ready && script.starts_with("render(")) {
    done = on_render_done;
    done_data = new RenderTiming{window_->id, *window_->ready};
    window_->ready.reset();
  }
#endif
  webkit_web_view_evaluate_javascript(window_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, done, done_data);
}

void WindowHost::take_message(std::string_view text) {
  if (std::optional<Command> command = parse_command(text)) {
    (void)post_(event::PageMessage{std::move(*command)});
    return;
  }
  // Dropped, with a trace: its verb alone, in printable characters.
  std::string word(text.substr(0, std::min<std::size_t>(text.find(':'), 40)));
  for (char& c : word) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
  }
  say("page message not known: " + word);
}

WebKitWebView* WindowHost::view() const { return window_ ? window_->view : nullptr; }

}  // namespace velmo::desktop
