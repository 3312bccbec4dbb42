/*
 * Points this process's PATH at a folder with a fake curl while the object lives, keeping the old
 * value for the destructor to put back.
 */
#include "support/curl_stand_in.h"

#if defined(_WIN32)
#include <windows.h>

#include "platform/win32/wide_text.h"
#endif

#include "platform/environment.h"
#include "platform/paths.h"
#include "support/fake_podman.h"
#include "support/wine.h"

namespace velmo::testing {

namespace {

void set_path(const std::optional<std::string>& value) {
#if defined(_WIN32)
  // A null value removes the variable, so a PATH that was unset before ends up unset again, not
  // empty.
  SetEnvironmentVariableW(L"PATH", value ? win32::wide(*value).c_str() : nullptr);
#else
  (void)value;
#endif
}

}  // namespace

CurlStandIn::CurlStandIn() {
  if (!under_wine()) return;
  folder_ = std::make_unique<TempFolder>();
  FakePodman curl(folder_->path(), "curl");
  curl.otherwise(FakePodman::Answer::fetching());
  saved_path_ = environment_variable("PATH");
  set_path(text_from_path(folder_->path()) + (saved_path_ ? ";" + *saved_path_ : ""));
}

CurlStandIn::~CurlStandIn() {
  if (folder_) set_path(saved_path_);
}

}  // namespace velmo::testing
