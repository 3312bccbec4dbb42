// The update list on any bytes: an offer whose every field is safe to use as a file name,
// a size and a digest, or one message.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "platform/system.h"
#include "update/update_list.h"

namespace {

// An empty text passes, so the caller has to test the length as well.
bool is_lower_hex(const std::string& text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velmo::fuzz::require;
  const auto offer = velmo::read_update_list(velmo::fuzz::as_text(data, size), velmo::kPlatformKey);
  if (!offer) {
    require(!offer.message().empty(), "a refusal says why");
    return 0;
  }
  // An accepted list may hold no offer, and then there is nothing to check. The double dereference
  // below needs both the result and the optional inside it to be filled.
  if (!offer->has_value()) return 0;
  const velmo::UpdateOffer& found = **offer;
  require(found.sha256.size() == 64 && is_lower_hex(found.sha256), "the digest is 64 lower-case hex digits");
  require(found.size >= 1 && found.size <= velmo::kMaxInstallerBytes, "the size is within the limit");
  // The empty test goes first because front() needs a character. A command could take a name with
  // a leading - for an option.
  require(!found.file_name.empty() && found.file_name.front() != '.' && found.file_name.front() != '-',
          "the file name starts with neither . nor -");
  require(found.file_name.find('/') == std::string::npos, "the file name names no folder");
  require(!found.version.empty(), "the version is not empty");
  // The list lies in the folder velmo, but the installer is expected under downloads at the root
  // of the site, so its address is not simply the list's folder plus the name.
  const std::string address = velmo::installer_address("https://velmo.example/velmo/latest.txt", found.file_name);
  require(address == "https://velmo.example/downloads/" + found.file_name, "the installer lies on the site");
  return 0;
}
