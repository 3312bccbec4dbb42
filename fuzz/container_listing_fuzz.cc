// The runtime's container listing on any bytes: names without surrounding white space, and
// recipe labels made of hexadecimal digits only.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/text.h"
#include "containers/runtime.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velmo::fuzz::require;
  const velmo::ContainerTable table =
      velmo::parse_container_listing(std::string(velmo::fuzz::as_text(data, size)));
  for (const auto& [name, entry] : table) {
    require(!name.empty() && velmo::trim(name) == name, "names are trimmed and not empty");
    require(name.find('\t') == std::string::npos && name.find(',') == std::string::npos,
            "a name holds no separator");
    require(velmo::trim(entry.state) == entry.state, "states are trimmed");
    for (char c : entry.recipe_label) {
      require((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'),
              "recipe labels are hexadecimal digits");
    }
  }
  return 0;
}
