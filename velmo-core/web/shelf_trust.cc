/*
 * Decides whether a shelf's list was signed by the expected key and is still current.
 * check_shelf_signature fetches the signature beside the list, gets the key from key_to_trust,
 * verifies, and only then reads the signed comment for the list number and end date. It stores
 * nothing: the pin comes back in the ShelfCheck, and the caller has to keep it so that the next
 * check knows the key and the number. The first check that fails decides which message the user
 * sees.
 */
#include "web/shelf_trust.h"

#include <chrono>

#include "base/text.h"
#include "web/fetch.h"

namespace velmo {

namespace {

// The end date is held twice: as written, for messages, and as a point in time, for the comparison
// with the clock.
struct SignedComment {
  std::uint64_t sequence = 0;
  std::string expires;
  std::chrono::system_clock::time_point end;
};

// Takes exactly count digits and refuses signs and spaces. The callers ask for at most four
// digits, so the value cannot overflow.
std::optional<unsigned> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

// YYYY-MM-DDTHH:MM:SSZ, a real date of the calendar.
std::optional<std::chrono::system_clock::time_point> read_time(std::string_view text) {
  // The length is tested first, which makes the fixed positions after it valid.
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  // Second 60 is refused, so an end date cannot name a leap second. Month and day are left to the
  // calendar check below.
  if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)), std::chrono::month(*month),
                                         std::chrono::day(*day)};
  // This knows the lengths of months and leap years: 2028-02-29 is taken and 2030-02-29 is
  // refused.
  if (!date.ok()) return std::nullopt;
  // The "Z" stands for UTC and sys_days counts in UTC, so no time zone comes into it.
  return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         std::chrono::seconds(*second);
}

std::optional<SignedComment> read_comment(std::string_view comment) {
  const std::vector<std::string> words = split(comment, ' ');
  // The words must be these three in this order; a further word makes the comment unreadable
  // rather than being ignored.
  if (words.size() != 3 || words[0] != "velmo-shelf" || !starts_with(words[1], "seq=") ||
      !starts_with(words[2], "expires=")) {
    return std::nullopt;
  }
  const std::optional<std::uint64_t> sequence = parse_unsigned(words[1].substr(4), UINT64_MAX);
  const std::string expires = words[2].substr(8);
  const auto end = read_time(expires);
  // An empty number and a leading "+" are refused here whatever parse_unsigned makes of them. The
  // size test comes first, so position 4 holds a character when it is looked at.
  if (!sequence || words[1].size() == 4 || words[1][4] == '+' || !end) return std::nullopt;
  return SignedComment{*sequence, expires, *end};
}

// Adds the shared closing sentence, so the reason passed in has to be a full sentence with its
// full stop.
Failure unusable(const std::string& why) { return fail(why + " The shelf is not used until this is mended."); }

// The key to check against: the pinned one, else the one named, else the keeper's file.
Result<MinisignKey> key_to_trust(const CoreContext& context, const std::string& address, const ShelfPin* pin,
                                 const std::optional<MinisignKey>& named_key) {
  // A pin goes before a named key, so a shelf stays bound to its pinned key until that pin is
  // dropped or replaced.
  if (pin != nullptr) return pin->key;
  if (named_key) return *named_key;
  const std::string key_address = shelf_folder(address) + "minisign.pub";
  Result<std::string> text = fetch_text(context, key_address);
  if (!text) return fail("The shelf says it is signed, but its keeper's key could not be fetched:\n  " + text.message());
  Result<MinisignKey> key = read_minisign_key(*text);
  if (!key) return fail("The shelf says it is signed, but " + key_address + " is not a minisign public key.");
  return key;
}

}  // namespace

std::string unsigned_where_pinned() {
  return "The shelf is not signed any more, though it was when you added it: this list may not come from "
         "its keeper. The shelf is not used until it is signed again.";
}

Result<ShelfCheck> check_shelf_signature(const CoreContext& context, const std::string& address,
                                         std::string_view shelf_text, const ShelfPin* pin,
                                         const std::optional<MinisignKey>& named_key) {
  // The suffix adds 8 bytes and fetch_text takes at most 300, so the list's own address can have
  // at most 292.
  Result<std::string> signature_text = fetch_text(context, address + ".minisig");
  if (!signature_text) {
    // A pinned shelf whose signature cannot be fetched is refused as no longer signed; it does not
    // fall back to being read as an unsigned one.
    if (pin != nullptr) return fail(unsigned_where_pinned());
    return fail("The shelf says it is signed, but its signature could not be fetched:\n  " + signature_text.message());
  }
  Result<MinisignSignature> signature = read_minisign_signature(*signature_text);
  if (!signature) return unusable("The shelf's signature (" + address + ".minisig) is not a minisign signature.");
  Result<MinisignKey> key = key_to_trust(context, address, pin, named_key);
  if (!key) return key.failure();

  // Every verdict but Good returns from inside the switch, so the code after it works on a list
  // and a comment that were both verified.
  switch (verify_minisign(*key, *signature, shelf_text)) {
    case MinisignVerdict::Good: break;
    case MinisignVerdict::OtherKey:
      // One verdict has three messages, chosen by where the key came from, in the same order as in
      // key_to_trust: the pin, the named key, the keeper's file.
      if (pin != nullptr) {
        return fail("The shelf's key changed; forget it and add it again only if its keeper confirms. (It was "
                    "signed with the key " + minisign_key_id_text(signature->key_id) + ", not with " +
                    minisign_key_id_text(pin->key.id) + ".)");
      }
      if (named_key) {
        return fail("The shelf is signed with the key " + minisign_key_id_text(signature->key_id) +
                    ", not with the key you named (" + minisign_key_id_text(named_key->id) + ").");
      }
      return unusable("The shelf's signature was made with another key than the one beside it (" +
                      minisign_key_id_text(signature->key_id) + ", not " + minisign_key_id_text(key->id) + ").");
    case MinisignVerdict::BadSignature:
      return unusable("The shelf's signature does not hold: its list was changed after its keeper signed it.");
    case MinisignVerdict::BadComment:
      return unusable("The shelf's signature does not hold: its signed comment was changed after its keeper signed it.");
  }
  // Read only after the verification, since before it the number and the date could have been
  // written by anyone.
  const std::optional<SignedComment> comment = read_comment(signature->trusted_comment);
  if (!comment) {
    return unusable("The shelf's signed comment does not give its list number and end date "
                    "(\"velmo-shelf seq=<number> expires=<YYYY-MM-DDTHH:MM:SSZ>\").");
  }
  // The end moment itself is too late: a list that expires at 2030-01-01T00:00:00Z is refused from
  // that very second.
  if (context.wall_now() >= comment->end) {
    return unusable("The shelf's signature ran out on " + comment->expires +
                    ": its keeper has not signed the list again since.");
  }
  // An equal number passes, because the same list is often fetched again: with number 3 pinned, 3
  // and 4 are taken and 2 is refused.
  if (pin != nullptr && comment->sequence < pin->sequence) {
    return unusable("This is an older list than one this Velmo was given before (number " +
                    std::to_string(comment->sequence) + ", after number " + std::to_string(pin->sequence) +
                    "): an old list may be served again to take back a fix.");
  }
  ShelfCheck check;
  check.signer = ShelfSigner{minisign_key_id_text(key->id), comment->sequence, comment->expires};
  // A first pin starts at the comment's number. For a known shelf the larger number is kept, so
  // the pinned one cannot go down: 3 pinned and 5 signed gives 5.
  check.pin = ShelfPin{address, *key, pin != nullptr ? std::max(pin->sequence, comment->sequence) : comment->sequence};
  return check;
}

}  // namespace velmo
