// Signed shelves as a user meets them: lists and recipes signed by minisign at test time,
// served by a loopback server, fetched by the real curl, and each way a list can go wrong.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

#include "base/sha256.h"
#include "support/http_server.h"
#include "support/process.h"
#include "support/sample_recipes.h"
#include "support/temp_folder.h"

namespace velmo::testing {
namespace {

// The same text is served as notes.yaml and hashed into the signed list, so the recipe matches its
// entry until a test serves another text.
const std::string kRecipe = notes_recipe_text();

// An end date far ahead, so that a list runs out just in the case that passes a date of its own.
const std::string kLater = "2099-01-01T00:00:00Z";

// A list in format 2, where a recipe's file name is followed by the SHA-256 of its text. The
// signature covers the list and the digest ties the recipe to it, so the recipe needs no signature
// of its own.
std::string signed_shelf_text(const std::string& digest) {
  return "shelf: 2\nname: Course\nrecipes:\n  - notes.yaml " + digest + "\n";
}

// The first minisign found in two fixed folders; PATH is not searched. An empty string means there
// is none, and SetUp then skips the test.
std::string minisign_program() {
  for (const char* folder : {"/usr/bin", "/usr/local/bin"}) {
    const std::string candidate = std::string(folder) + "/minisign";
    if (std::filesystem::exists(candidate)) return candidate;
  }
  return {};
}

// A keeper with a minisign key pair of its own, who signs texts as a shelf's keeper does.
class Keeper {
 public:
  // -W makes the secret key without a password, so neither this call nor a later signing stops to
  // ask for one. The key files have fixed names, so two keepers in one folder need different
  // names. A constructor cannot use ASSERT, so a failure is recorded and the test runs on.
  explicit Keeper(const TempFolder& folder, const std::string& name) : folder_(folder.path() / name) {
    std::filesystem::create_directories(folder_);
    const ProcessResult made = run_process(minisign_program(), {"-G", "-W", "-p", pub().string(), "-s", secret()},
                                           {{"HOME", folder_.string()}});
    if (made.exit_code != 0) ADD_FAILURE() << "minisign -G: " << made.err;
  }

  std::filesystem::path pub() const { return folder_ / "minisign.pub"; }
  std::string public_file() const { return read_text(pub()); }
  // The key alone, from the file's second line: the first holds minisign's untrusted comment. This
  // is the form that --key takes and that shelf-keys stores.
  std::string public_line() const {
    const std::string text = public_file();
    const std::size_t start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
  }

  // The .minisig of the text, with the signed comment given.
  std::string sign(const std::string& text, const std::string& comment) const {
    const std::filesystem::path file = folder_ / "shelf.yaml";
    // A signing that fails must not leave the signature of the text before it to be read as this
    // one's.
    std::filesystem::remove(folder_ / "shelf.yaml.minisig");
    {
      // Written in binary and closed before minisign starts: the signature has to cover the same
      // bytes that the server sends, and an open file could still hold some in its buffer.
      FILE* out = std::fopen(file.c_str(), "wb");
      std::fwrite(text.data(), 1, text.size(), out);
      std::fclose(out);
    }
    const ProcessResult signed_file =
        run_process(minisign_program(), {"-S", "-s", secret(), "-m", file.string(), "-t", comment},
                    {{"HOME", folder_.string()}});
    if (signed_file.exit_code != 0) ADD_FAILURE() << "minisign -S: " << signed_file.err;
    return read_text(folder_ / "shelf.yaml.minisig");
  }

 private:
  std::string secret() const { return (folder_ / "minisign.key").string(); }
  std::filesystem::path folder_;
};

// The signed comment that carries the list's number and its end date: comment(6) gives
// "velmo-shelf seq=6 expires=2099-01-01T00:00:00Z".
std::string comment(int sequence, const std::string& expires = kLater) {
  return "velmo-shelf seq=" + std::to_string(sequence) + " expires=" + expires;
}

// The tests start from list number 5 with its signature, the recipe it names and the keeper's
// public key, all on one server. The shelf's address is already in the data folder but without a
// key, so the first "shelf add" is what pins one.
class SignedShelf : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so no test meets an empty keeper_.
    if (minisign_program().empty()) GTEST_SKIP() << "minisign is not installed (scripts/setup installs it)";
    keeper_ = std::make_unique<Keeper>(keys_, "keeper");
    shelf_ = server_.address("/course/shelf.yaml");
    serve_signed(signed_shelf_text(sha256_hex(kRecipe)), comment(5));
    server_.on("/course/notes.yaml", http_response(200, kRecipe));
    server_.on("/course/minisign.pub", http_response(200, keeper_->public_file()));
    home_.write("shelves", shelf_ + "\n");
  }

  // Replaces the list and its signature together, so the two belong to each other; a test that
  // wants a mismatch changes one of them afterwards. Without by, the fixture's own keeper signs.
  void serve_signed(const std::string& text, const std::string& signed_comment, const Keeper* by = nullptr) {
    server_.on("/course/shelf.yaml", http_response(200, text));
    server_.on("/course/shelf.yaml.minisig", http_response(200, (by ? by : keeper_.get())->sign(text, signed_comment)));
  }

  ProcessResult velmo(const std::vector<std::string>& words) {
    return run_process(VELMO_BINARY, words, velmo_environment(home_.path()));
  }

  // The listing's lines for the shelf: its problem, or its header and entries.
  std::string listed_shelf() {
    // A shelf with a problem still gives exit code 0, since the problem is part of the listing.
    // Without a blank line to cut at, the whole text stays.
    const ProcessResult listed = velmo({"shelf"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    return listed.out.substr(0, listed.out.find("\n\n"));
  }

  // Minisign ends the comment line of the public file with the key's id, which velmo shows to the
  // user.
  std::string key_id() const {
    const std::string text = keeper_->public_file();
    const std::string marker = "minisign public key ";
    const std::size_t start = text.find(marker) + marker.size();
    return text.substr(start, text.find('\n', start) - start);
  }

  TempFolder home_;
  TempFolder keys_;
  HttpServer server_;
  std::unique_ptr<Keeper> keeper_;
  std::string shelf_;
};

TEST_F(SignedShelf, IsPinnedOnFirstAddListedWithItsSignerAndItsRecipesAddedAsSigned) {
  const ProcessResult added = velmo({"shelf", "add", shelf_});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(added.out, "\"" + shelf_ + "\" is among your shelves now, with 1 recipe. See them with: velmo shelf\n" +
                           "Its keeper signs it with the key " + key_id() +
                           ". This Velmo keeps that key and refuses a list it did not sign.\n");
  // One line for the shelf: its address, the key and the highest list number accepted, here 5.
  EXPECT_EQ(read_text(home_.path() / "shelf-keys"), shelf_ + " " + keeper_->public_line() + " 5\n");

  EXPECT_EQ(listed_shelf(), "Course  (" + shelf_ + ")\n  signed with its keeper's key " + key_id() +
                                " (list number 5, good until " + kLater + ")\n  notes        Notes\n      velmo add " +
                                server_.address("/course/notes.yaml"));

  const ProcessResult recipe = velmo({"add", server_.address("/course/notes.yaml")});
  ASSERT_EQ(recipe.exit_code, 0) << recipe.err;
  EXPECT_NE(recipe.out.find("The keeper of the shelf \"Course\" signed this recipe (key " + key_id() +
                            "). It runs a program from the image named above: add it only if you trust that keeper."),
            std::string::npos)
      << recipe.out;
  EXPECT_EQ(recipe.out.find("Nobody has reviewed"), std::string::npos);
  const std::string from = read_text(home_.path() / "recipes" / "notes.from");
  EXPECT_NE(from.find("\nsigned " + shelf_ + " " + key_id() + " " + sha256_hex(kRecipe) + "\n"), std::string::npos)
      << from;
}

TEST_F(SignedShelf, TakesTheKeyTheUserNamesAndRefusesAnother) {
  Keeper stranger(keys_, "stranger");
  const ProcessResult refused = velmo({"shelf", "add", shelf_, "--key", stranger.public_line()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("The shelf is signed with the key " + key_id() + ", not with the key you named"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "shelf-keys"));

  const ProcessResult added = velmo({"shelf", "add", shelf_, "--key", keeper_->public_line()});
  EXPECT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(read_text(home_.path() / "shelf-keys"), shelf_ + " " + keeper_->public_line() + " 5\n");
}

// After the shelf was added with its key, each later list is checked; every way it can go
// wrong is said at the shelf's place in the listing, and nothing of it can be added.
TEST_F(SignedShelf, RefusesEveryListItsKeyDidNotSignAsItIs) {
  // Pins the key and number 5. The cases below that sign a list use number 6 unless the number
  // itself is tested, so their refusal cannot come from an old number.
  ASSERT_EQ(velmo({"shelf", "add", shelf_}).exit_code, 0);
  const std::string good = signed_shelf_text(sha256_hex(kRecipe));
  Keeper stranger(keys_, "stranger");
  struct Case {
    const char* what;
    std::function<void()> serve;
    std::string problem;
  };
  const std::string unused = " The shelf is not used until this is mended.";
  const std::vector<Case> cases = {
      {"a flipped byte in the list",
       [&] {
         // Sign first, then overwrite the list alone: the signature is for "Course" while the
         // server sends "Kourse".
         serve_signed(good, comment(6));
         std::string changed = good;
         changed[changed.find("Course")] = 'K';
         server_.on("/course/shelf.yaml", http_response(200, changed));
       },
       "The shelf's signature does not hold: its list was changed after its keeper signed it." + unused},
      {"an edited signed comment",
       [&] {
         // The list and its own signature stay as signed; just the comment's number goes from 6 to
         // 9, which the second signature in the file covers.
         std::string signature = keeper_->sign(good, comment(6));
         const std::size_t at = signature.find("seq=6");
         signature.replace(at, 5, "seq=9");
         server_.on("/course/shelf.yaml", http_response(200, good));
         server_.on("/course/shelf.yaml.minisig", http_response(200, signature));
       },
       "The shelf's signature does not hold: its signed comment was changed after its keeper signed it." + unused},
      {"another key",
       [&] { serve_signed(good, comment(6), &stranger); },
       "The shelf's key changed; forget it and add it again only if its keeper confirms."},
      {"expired", [&] { serve_signed(good, comment(6, "2020-01-01T00:00:00Z")); },
       "The shelf's signature ran out on 2020-01-01T00:00:00Z: its keeper has not signed the list again since." +
           unused},
      {"an older list", [&] { serve_signed(good, comment(4)); },
       "This is an older list than one this Velmo was given before (number 4, after number 5): an old list may be "
       "served again to take back a fix." + unused},
      {"no signature",
       [&] {
         serve_signed(good, comment(6));
         // This 404 stays for the next case too, which swaps the list alone.
         server_.on("/course/shelf.yaml.minisig", http_response(404, ""));
       },
       "The shelf is not signed any more, though it was when you added it: this list may not come from its keeper. "
       "The shelf is not used until it is signed again."},
      {"an unsigned list in its place",
       [&] { server_.on("/course/shelf.yaml", http_response(200, "shelf: 1\nname: Course\nrecipes:\n  - notes.yaml\n")); },
       "The shelf is not signed any more, though it was when you added it: this list may not come from its keeper. "
       "The shelf is not used until it is signed again."},
  };
  for (const Case& c : cases) {
    c.serve();
    const std::string listed = listed_shelf();
    // The head is the address, not "Course": the name comes from a list that was refused.
    EXPECT_EQ(listed.substr(0, shelf_.size() + 3), shelf_ + "\n  ") << c.what;
    EXPECT_NE(listed.find(c.problem), std::string::npos) << c.what << ":\n" << listed;
    const ProcessResult add = velmo({"add", server_.address("/course/notes.yaml")});
    EXPECT_EQ(add.exit_code, 1) << c.what;
    EXPECT_FALSE(std::filesystem::exists(home_.path() / "recipes" / "notes.yaml")) << c.what;
  }
  // The key stays pinned through all of it, and the highest list number seen is kept.
  EXPECT_EQ(read_text(home_.path() / "shelf-keys"), shelf_ + " " + keeper_->public_line() + " 5\n");
}

TEST_F(SignedShelf, RefusesARecipeWhoseTextIsNotTheSignedOne) {
  ASSERT_EQ(velmo({"shelf", "add", shelf_}).exit_code, 0);
  std::string other = kRecipe;
  // The list stays as signed and just the recipe's text changes, so the list passes and the digest
  // of this entry fails.
  other.replace(other.find("A small notebook."), 17, "A changed notebook");
  server_.on("/course/notes.yaml", http_response(200, other));
  EXPECT_NE(listed_shelf().find("  notes.yaml\n      not usable here: Its text is not the one the shelf's keeper "
                                "signed: its SHA-256 differs from the shelf's entry."),
            std::string::npos);
  const ProcessResult add = velmo({"add", server_.address("/course/notes.yaml")});
  EXPECT_EQ(add.exit_code, 1);
  EXPECT_EQ(add.err, "velmo: " + server_.address("/course/notes.yaml") +
                         "\n  Its text is not the one the keeper of the shelf \"Course\" signed: its SHA-256 differs "
                         "from the shelf's entry.\n");
}

// A newer list raises the number kept, so that the one before it is refused from then on.
TEST_F(SignedShelf, KeepsTheHighestListNumberSeen) {
  ASSERT_EQ(velmo({"shelf", "add", shelf_}).exit_code, 0);
  serve_signed(signed_shelf_text(sha256_hex(kRecipe)), comment(7));
  // Listing the shelf is enough to raise the kept number from 5 to 7; no new add is needed.
  EXPECT_NE(listed_shelf().find("(list number 7,"), std::string::npos);
  EXPECT_EQ(read_text(home_.path() / "shelf-keys"), shelf_ + " " + keeper_->public_line() + " 7\n");
  serve_signed(signed_shelf_text(sha256_hex(kRecipe)), comment(6));
  EXPECT_NE(listed_shelf().find("(number 6, after number 7)"), std::string::npos);
  // Forgotten and added again, the shelf is trusted anew.
  ASSERT_EQ(velmo({"shelf", "forget", shelf_}).exit_code, 0);
  // Forgetting drops the number together with the key. That is why list 6, refused a moment ago as
  // older than 7, is accepted by the add that follows.
  EXPECT_EQ(read_text(home_.path() / "shelf-keys"), "");
  ASSERT_EQ(velmo({"shelf", "add", shelf_}).exit_code, 0);
  EXPECT_EQ(read_text(home_.path() / "shelf-keys"), shelf_ + " " + keeper_->public_line() + " 6\n");
}

}  // namespace
}  // namespace velmo::testing
