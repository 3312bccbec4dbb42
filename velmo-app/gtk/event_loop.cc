/*
 * Feeds one handler from two queues through a GLib source on the thread's default context. Posts
 * from any thread land in the locked Mailbox and wake the context; the source then takes one event
 * per dispatch, follow_ups_ before the mailbox, and the Control that the handler returns sets the
 * timer or ends the loop. Set the handler before running: an event taken out without one is
 * dropped. Senders share the mailbox, whose closed flag is the record of the end.
 */
#include "gtk/event_loop.h"

#include <glib.h>

#include <chrono>
#include <mutex>

namespace velmo::desktop {

struct EventLoop::Mailbox {
  GMainContext* context = nullptr;
  mutable std::mutex mutex;
  std::deque<HostEvent> queue;  // posted by anyone
  bool closed = false;

  ~Mailbox() { g_main_context_unref(context); }

  bool post(HostEvent event) {
    {
      std::lock_guard lock(mutex);
      if (closed) return false;
      queue.push_back(std::move(event));
    }
    // With the lock released, the loop may end and be destroyed right here; the mailbox's own
    // reference keeps the context valid for this call.
    g_main_context_wakeup(context);
    return true;
  }
};

// A source that is ready while events wait. GLib never dispatches a source again while its
// dispatch runs (it does not recurse), which keeps a nested loop from entering the handler.
struct EventLoop::QueueSource {
  // Must stay the first member: GLib allocates the whole struct and the callbacks cast between the
  // two pointers.
  GSource base;
  EventLoop* loop;
};

EventLoop::EventLoop() : mailbox_(std::make_shared<Mailbox>()) {
  GMainContext* context = g_main_context_ref_thread_default();
  mailbox_->context = context;
  main_loop_ = g_main_loop_new(context, FALSE);

  // Static because GLib keeps the pointer. The timeout of -1 sets no limit on the sleep, so each
  // post has to wake the context.
  static GSourceFuncs funcs = {
      [](GSource* source, gint* timeout) -> gboolean {
        *timeout = -1;
        EventLoop* loop = reinterpret_cast<QueueSource*>(source)->loop;
        if (!loop->follow_ups_.empty()) return TRUE;
        std::lock_guard lock(loop->mailbox_->mutex);
        return !loop->mailbox_->queue.empty();
      },
      [](GSource* source) -> gboolean {
        EventLoop* loop = reinterpret_cast<QueueSource*>(source)->loop;
        if (!loop->follow_ups_.empty()) return TRUE;
        std::lock_guard lock(loop->mailbox_->mutex);
        return !loop->mailbox_->queue.empty();
      },
      [](GSource* source, GSourceFunc, gpointer) -> gboolean {
        reinterpret_cast<QueueSource*>(source)->loop->dispatch_one();
        return G_SOURCE_CONTINUE;
      },
      nullptr, nullptr, nullptr};
  source_ = reinterpret_cast<QueueSource*>(g_source_new(&funcs, sizeof(QueueSource)));
  source_->loop = this;
  g_source_set_can_recurse(&source_->base, FALSE);
  g_source_attach(&source_->base, context);
}

EventLoop::~EventLoop() {
  // Closes the mailbox first, so senders that remain get false; then the source goes, since it
  // holds a bare pointer to this loop.
  end();
  g_source_destroy(&source_->base);
  g_source_unref(&source_->base);
  g_main_loop_unref(main_loop_);
}

void EventLoop::set_handler(Handler handler) { handler_ = std::move(handler); }

EventSender EventLoop::sender() const {
  std::shared_ptr<Mailbox> mailbox = mailbox_;
  return [mailbox](HostEvent event) { return mailbox->post(std::move(event)); };
}

bool EventLoop::post(HostEvent event) const { return mailbox_->post(std::move(event)); }

void EventLoop::post_next(HostEvent event) {
  if (ended()) return;
  follow_ups_.push_back(std::move(event));
  g_main_context_wakeup(mailbox_->context);
}

void EventLoop::run() {
  // g_main_loop_run would start afresh even after an earlier quit, so the end is checked here.
  if (ended()) return;
  g_main_loop_run(main_loop_);
}

void EventLoop::end() {
  {
    // Closing and clearing under one lock leaves no gap in which a post could still be queued.
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->closed = true;
    mailbox_->queue.clear();
  }
  follow_ups_.clear();
  disarm_timer();
  g_main_loop_quit(main_loop_);
}

bool EventLoop::ended() const {
  std::lock_guard lock(mailbox_->mutex);
  return mailbox_->closed;
}

bool EventLoop::dispatch_one() {
  HostEvent event;
  if (!follow_ups_.empty()) {
    event = std::move(follow_ups_.front());
    follow_ups_.pop_front();
  } else {
    std::lock_guard lock(mailbox_->mutex);
    if (mailbox_->queue.empty()) return false;
    event = std::move(mailbox_->queue.front());
    mailbox_->queue.pop_front();
  }
  if (ended() || !handler_) return false;
  hand_over(event);
  return true;
}

bool EventLoop::handle_now(HostEvent event) {
  // This path does not go through the source, so GLib's rule against recursion does not cover it
  // and handling_ decides.
  if (handling_ || ended() || !handler_) return false;
  hand_over(event);
  return true;
}

void EventLoop::hand_over(const HostEvent& event) {
  handling_ = true;
  const Control control = handler_(event);
  handling_ = false;
  // A signal may have ended the loop while the handler ran; then nothing is to be armed.
  if (!ended()) follow(control);
}

int EventLoop::on_wake(void* data) {
  auto* loop = static_cast<EventLoop*>(data);
  // GLib removes this timer on return; clearing the id first keeps disarm_timer from removing a
  // source that is gone.
  loop->timer_ = 0;
  (void)loop->post(event::Tick{});
  return G_SOURCE_REMOVE;
}

void EventLoop::follow(const Control& control) {
  // Each Control replaces the last one's timer, so a plain Wait also cancels an earlier WaitUntil.
  disarm_timer();
  switch (control.kind) {
    case Control::Kind::Wait:
      return;
    case Control::Kind::End:
      end();
      return;
    case Control::Kind::WaitUntil: {
      using namespace std::chrono;
      // Rounded up so that the Tick does not come before the instant: 1.2 ms left waits 2 ms, and
      // an instant already past waits 0.
      const auto delay = ceil<milliseconds>(control.until - steady_clock::now());
      const guint wait = delay.count() <= 0 ? 0 : static_cast<guint>(delay.count());
      timer_ = g_timeout_add_full(G_PRIORITY_DEFAULT, wait, &EventLoop::on_wake, this, nullptr);
      return;
    }
  }
}

void EventLoop::disarm_timer() {
  if (timer_ != 0) g_source_remove(timer_);
  timer_ = 0;
}

}  // namespace velmo::desktop
