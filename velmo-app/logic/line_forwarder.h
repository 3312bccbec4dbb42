// The output of an app action job: each complete line, trimmed, becomes a ProgressLine of
// the app. Bytes after the last line feed are never posted. Used by one job thread.
#pragma once

#include <string>
#include <string_view>

#include "context/context.h"
#include "logic/host_event.h"

namespace velmo::desktop {

class LineForwarder final : public ProgressSink {
 public:
  LineForwarder(std::string app_id, EventSender post) : app_id_(std::move(app_id)), post_(std::move(post)) {}

  void write(std::string_view bytes) override;

 private:
  std::string app_id_;
  EventSender post_;
  std::string pending_;
};

}  // namespace velmo::desktop
