// The runtime's container listing on any bytes, as the command's lines and as the API's JSON
// document: names without surrounding white space, and recipe labels made of hexadecimal
// digits only.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/text.h"
#include "containers/runtime.h"
#include "containers/runtime_api.h"
#include "fuzz_check.h"

namespace {

void check_table(const velmo::ContainerTable& table, bool from_lines) {
  using velmo::fuzz::require;
  for (const auto& [name, entry] : table) {
    require(!name.empty() && velmo::trim(name) == name, "names are trimmed and not empty");
    require(!from_lines || (name.find('\t') == std::string::npos && name.find(',') == std::string::npos),
            "a name of a line holds no separator");
    require(velmo::trim(entry.state) == entry.state, "states are trimmed");
    for (char c : entry.recipe_label) {
      require((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'),
              "recipe labels are hexadecimal digits");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(velmo::fuzz::as_text(data, size));
  check_table(velmo::parse_container_listing(text), true);
  if (const std::optional<velmo::ContainerTable> table = velmo::parse_api_listing(text)) check_table(*table, false);
  return 0;
}
