#include "catalogue/own_shelf.h"

#include "base/text.h"
#include "catalogue/shelf_names.h"
#include "site.h"

namespace velmo {

const std::string& own_shelf_address() { return site::kOwnShelf; }

bool lies_on_shelf(const std::optional<std::string>& source, std::string_view shelf_address) {
  if (!source || *source == shelf_address) return false;
  const std::size_t last_slash = shelf_address.rfind('/');
  if (last_slash == std::string_view::npos) return false;
  const std::string_view folder = shelf_address.substr(0, last_slash + 1);
  if (!starts_with(*source, folder)) return false;
  // A bare file name: anything with "/" would lie in a folder below the shelf's.
  return is_recipe_file_name(std::string_view(*source).substr(folder.size()));
}

bool from_own_shelf(const std::optional<std::string>& source) {
  return lies_on_shelf(source, own_shelf_address());
}

}  // namespace velmo
