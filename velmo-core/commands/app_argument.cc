/*
 * Turns the second word of a command into the recipe it names, once it is sure that there is a
 * second word.
 */
#include "commands/app_argument.h"

#include "catalogue/catalogue.h"

namespace velmo {

Result<Recipe> app_argument(const CoreContext& context, const Words& words) {
  if (words.size() < 2) return fail("Usage: velmo " + words.front() + " <app>");
  return find_app(context.catalogue.recipes, words[1]);
}

}  // namespace velmo
