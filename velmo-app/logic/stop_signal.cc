/*
 * Hands the wait to the platform's sleep together with this signal's own token.
 */
#include "logic/stop_signal.h"

#include "platform/clock.h"

namespace velmo::desktop {

void StopSignal::wait_for(std::chrono::milliseconds duration) const { sleep_unless_stopped(duration, token()); }

}  // namespace velmo::desktop
