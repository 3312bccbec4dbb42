// The program's one loop: the GLib main loop of the main thread, delivering HostEvents to one
// handler, one at a time and in the order they were posted. Any thread may post through the
// sender; it answers false once the loop has ended, and the event is dropped. The handler is
// never entered twice: while it runs a nested loop (a GTK dialog does), events posted
// meanwhile wait in the queue and come after it returns. What the handler's Control says is
// carried out here: wait, wake at an instant with a Tick, or end. Everything but the sender
// belongs to the main thread.
#pragma once

#include <deque>
#include <functional>
#include <memory>

#include "logic/effects.h"
#include "logic/host_event.h"

typedef struct _GMainLoop GMainLoop;

namespace velmo::desktop {

class EventLoop {
 public:
  using Handler = std::function<Control(const HostEvent& event)>;

  EventLoop();  // on the thread's default main context
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  void set_handler(Handler handler);

  // Safe from any thread, also after the loop has gone.
  EventSender sender() const;
  bool post(HostEvent event) const;

  // What the shell reports on an effect it was asked for: handled right after the event
  // being handled now, before anything in the queue (in the order of these calls).
  void post_next(HostEvent event);

  // For a toolkit callback that needs the event's outcome before it returns: hands the event
  // to the handler at once, ahead of the queue. False, and nothing done, while the handler
  // runs already (a nested loop of its) or after the loop has ended.
  bool handle_now(HostEvent event);

  // Runs until end(); at once when the loop has ended already.
  void run();
  // From now on the sender answers false; queued events are dropped and run() returns.
  void end();
  bool ended() const;

 private:
  struct Mailbox;
  struct QueueSource;
  static int on_wake(void* data);
  bool dispatch_one();
  void hand_over(const HostEvent& event);
  void follow(const Control& control);
  void disarm_timer();

  std::shared_ptr<Mailbox> mailbox_;
  std::deque<HostEvent> follow_ups_;  // what the shell reported while the handler ran
  Handler handler_;
  GMainLoop* main_loop_ = nullptr;
  QueueSource* source_ = nullptr;
  unsigned timer_ = 0;
  bool handling_ = false;  // the handler runs
};

}  // namespace velmo::desktop
