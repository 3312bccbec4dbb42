// A bundle's bytes as add reads them: the tar reader hands out members whose content is
// exactly their size and never reads past the input, and a list that reads is one whose
// names are safe and that writes back to the same list.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "base/ustar.h"
#include "containers/app_bundle.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velmo::fuzz::require;
  const std::string bytes(velmo::fuzz::as_text(data, size));
  std::istringstream in(bytes);
  velmo::UstarReader reader(in);
  std::uint64_t content_bytes = 0;
  for (int members = 0; members < 64; ++members) {
    auto next = reader.next();
    if (!next) {
      require(!next.message().empty(), "a refusal says why");
      break;
    }
    if (!*next) break;
    std::string content;
    char buffer[257];
    for (;;) {
      auto got = reader.read(buffer, sizeof buffer);
      if (!got || *got == 0) break;
      content.append(buffer, *got);
    }
    require(content.size() <= (*next)->size, "a member gives no more than its size");
    content_bytes += content.size();
    require(content_bytes <= size, "the content comes from the input");
    if ((*next)->name != velmo::kBundleListName) continue;
    auto list = velmo::read_bundle_list(content);
    if (!list) continue;
    for (const auto& [name, sha256] : list->members) require(velmo::is_safe_member_name(name), "listed names are safe");
    auto again = velmo::read_bundle_list(velmo::bundle_list_text(*list));
    require(again.ok() && velmo::bundle_list_text(*again) == velmo::bundle_list_text(*list),
            "a list writes back to itself");
  }
  return 0;
}
