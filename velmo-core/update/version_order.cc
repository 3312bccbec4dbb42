/*
 * Decides whether one version text is newer than another. split_version cuts each text at its
 * first "-" into release numbers and pre-release identifiers; is_newer_version compares the
 * releases, and looks at the pre-releases only when those are equal. The helpers return a sign as
 * a three-way comparison does, and only that sign counts.
 */
#include "update/version_order.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"

namespace velmo {

namespace {

struct Version {
  std::vector<std::uint64_t> release;
  bool has_pre_release = false;
  std::vector<std::string> pre_release;
};

std::optional<std::uint64_t> number(std::string_view text) { return parse_unsigned(text, UINT64_MAX); }

Version split_version(std::string_view text) {
  Version version;
  const std::size_t dash = text.find('-');
  for (const std::string& piece : split(text.substr(0, dash), '.')) {
    // A piece that is no number still takes its place as 0, so the pieces after it stay aligned:
    // "0.2.x" gives 0, 2, 0.
    version.release.push_back(number(piece).value_or(0));
  }
  if (dash != std::string_view::npos) {
    version.has_pre_release = true;
    version.pre_release = split(text.substr(dash + 1), '.');
  }
  return version;
}

// Negative, zero or positive as a ranks below, with or above b.
int compare_identifiers(const std::string& a, const std::string& b) {
  const std::optional<std::uint64_t> a_number = number(a);
  const std::optional<std::uint64_t> b_number = number(b);
  // Compared, not subtracted: the difference of two 64-bit values need not fit an int.
  if (a_number && b_number) return *a_number < *b_number ? -1 : (*a_number > *b_number ? 1 : 0);
  if (a_number) return -1;  // numbers rank below other identifiers
  if (b_number) return 1;
  return a.compare(b);
}

int compare_releases(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    // The shorter release is filled up with zeros, which makes "0.2" equal to "0.2.0".
    const std::uint64_t left = i < a.size() ? a[i] : 0;
    const std::uint64_t right = i < b.size() ? b[i] : 0;
    if (left != right) return left < right ? -1 : 1;
  }
  return 0;
}

int compare_pre_releases(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (const int order = compare_identifiers(a[i], b[i]); order != 0) return order;
  }
  // No filling up here: when all shared identifiers are equal, the longer list ranks higher, so
  // alpha.25 is below alpha.25.1.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

bool is_newer_version(std::string_view candidate, std::string_view current) {
  const Version n = split_version(candidate);
  const Version c = split_version(current);
  if (const int order = compare_releases(n.release, c.release); order != 0) return order > 0;
  // With equal releases and one pre-release, the candidate is newer exactly when the current
  // version is the pre-release.
  if (n.has_pre_release != c.has_pre_release) return c.has_pre_release;
  if (!n.has_pre_release) return false;
  return compare_pre_releases(n.pre_release, c.pre_release) > 0;
}

}  // namespace velmo
