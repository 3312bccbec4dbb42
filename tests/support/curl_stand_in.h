// A curl for the fetch tests where the system has none: under wine, the fake program
// (support/fake_podman.h) is put first on this process's PATH as curl.exe for the life of
// the object, answering as curl would from a loopback server. Elsewhere, Windows' own
// System32 curl.exe or Linux's curl runs and this does nothing. Not thread safe: PATH is
// the process's.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "support/temp_folder.h"

namespace velmo::testing {

class CurlStandIn {
 public:
  CurlStandIn();
  ~CurlStandIn();
  CurlStandIn(const CurlStandIn&) = delete;
  CurlStandIn& operator=(const CurlStandIn&) = delete;

 private:
  std::unique_ptr<TempFolder> folder_;  // only when it stands in
  std::optional<std::string> saved_path_;
};

}  // namespace velmo::testing
