// The four documents, compared as whole texts: key order, escapes and compact form matter to
// the page, which reads them as they come.
#include <gtest/gtest.h>

#include <string>

#include "catalogue/builtin_recipes.h"
#include "logic/documents.h"
#include "support/sample_recipes.h"
#include "site.h"

namespace velmo::desktop {
namespace {

const char* const kProbeShows =
    "Probe (Test)\\u000a  A test app.\\u000a  Image:    registry.example/probe:1.0\\u000a  Address:  "
    "http://127.0.0.1:34567/ui (this computer only)\\u000a  Data:     vantro-probe-data, inside the app at /data";

// The rows come from the same recipes in the same order, as render_document pairs them by
// position. The tests count on n8n at 0, Gitea at 1, Open WebUI at 2 and Ollama at 3.
DesktopState builtin_state() {
  DesktopState state;
  state.catalogue.recipes = builtin_recipes();
  state.rows = rows_for(state.catalogue.recipes, {});
  return state;
}

// Puts the four apps in four conditions, running, busy, not installed and not yet read, so that
// one comparison shows how the flags differ between them.
TEST(RenderDocument, TheFourBuiltInApps) {
  DesktopState state = builtin_state();
  // The command ends the notice without a full stop, so the one in the button's words closes the
  // sentence.
  state.notice = "Podman is missing. Run: velmo setup";
  // This one value shows in three places: the rewritten note, "runtimeOk" false and "setup" true.
  state.runtime_ok = RuntimeOk::No;
  state.shelf_count = 1;
  state.update = AvailableUpdate{"0.3.0", 10, "", "velmo-0.3.0", ""};
  state.update_problem = "It failed.\nThe whole text.";
  AppRow& n8n = state.rows[0];
  n8n.state = AppState{AppState::Kind::Ready, {}};
  n8n.address = "http://127.0.0.1:35678/";
  AppRow& gitea = state.rows[1];
  gitea.state = AppState{AppState::Kind::Ready, {}};
  gitea.address = "http://127.0.0.1:33009/";
  // The state stays Ready under the running action, so "installed" and "open" keep their values
  // while the tone turns "busy", the progress line becomes the status and the "can" flags go
  // false.
  gitea.busy_verb = AppVerb::Stop;
  gitea.progress_line = "Stopping vantro-gitea";
  // A fixed moment instead of the real clock makes "busyFor" exactly 65 on every run.
  const Instant now = Instant{} + std::chrono::hours(2);
  gitea.busy_since = now - std::chrono::seconds(65);
  gitea.problem = "It failed.";
  // Only this row is known to be not installed, hence "Install and open". Ollama's row is left
  // without a state and reads "not known" with "Start and open".
  state.rows[2].state = AppState{AppState::Kind::NotInstalled, {}};

  // The version is taken from site::version(), so a new release does not break the comparison.
  // Open WebUI lists "Ollama", the name found for the id its recipe holds, and cannot be forgotten
  // although it is not installed, because it is built in.
  EXPECT_EQ(
      render_document(state, now),
      R"({"version":")" + std::string(site::version()) + R"(","note":"Podman is missing. Press \"Set up Podman\".","runtime":"Podman",)"
      R"("runtimeOk":false,"terminal":true,"setup":true,"desktop":"install","apps":[)"
      R"({"id":"n8n","name":"n8n","category":"Automation",)"
      R"("summary":"Build dependable workflows that connect your tools and data.","status":"running",)"
      R"("tone":"ready","address":"http://127.0.0.1:35678/","open":"Open","installed":true,"reviewed":true,)"
      R"("own":false,"from":"","uses":"","helpers":0,"canOpen":true,"canStop":true,"canRemove":false,)"
      R"("canForget":false,"passwords":false,"lesson":"https://learn.velmo.example/books/T05-L01",)"
      R"("canModel":false,"canBackup":true,"busyFor":null,"problem":null,"previous":null},)"
      R"({"id":"gitea","name":"Gitea","category":"Git server",)"
      R"("summary":"Host local Git repositories and collaborate through a browser interface.",)"
      R"("status":"Stopping vantro-gitea","tone":"busy","address":"http://127.0.0.1:33009/","open":"Open",)"
      R"("installed":true,"reviewed":true,"own":false,"from":"","uses":"","helpers":0,"canOpen":false,)"
      R"("canStop":false,"canRemove":false,"canForget":false,"passwords":false,)"
      R"("lesson":"https://learn.velmo.example/books/T03-L04","canModel":false,"canBackup":false,"busyFor":65,"problem":"It failed.","previous":null},)"
      R"({"id":"open-webui","name":"Open WebUI","category":"AI workspace",)"
      R"("summary":"Chat with language models that run on your own computer, through Ollama.",)"
      R"("status":"not installed","tone":"off","address":"","open":"Install and open","installed":false,)"
      R"("reviewed":true,"own":false,"from":"","uses":"Ollama","helpers":0,"canOpen":true,"canStop":false,)"
      R"("canRemove":false,"canForget":false,"passwords":false,)"
      R"("lesson":"https://learn.velmo.example/books/T02-L04","canModel":true,"canBackup":false,"busyFor":null,"problem":null,"previous":null},)"
      R"({"id":"ollama","name":"Ollama","category":"Local models",)"
      R"("summary":"Runs language models on your own computer, for apps such as Open WebUI.",)"
      R"("status":"not known","tone":"off","address":"","open":"Start and open","installed":false,)"
      R"("reviewed":true,"own":false,"from":"","uses":"","helpers":0,"canOpen":true,"canStop":false,)"
      R"("canRemove":false,"canForget":false,"passwords":false,)"
      R"("lesson":"https://learn.velmo.example/books/T11-L01","canModel":true,"canBackup":false,"busyFor":null,"problem":null,"previous":null}],)"
      R"("shelves":1,"update":{"version":"0.3.0","busy":false,"problem":"It failed.\u000aThe whole text."}})");
}

TEST(RenderDocument, AnAddedAppFromAShelfWithAnAwkwardName) {
  DesktopState state;
  Recipe probe = testing::probe_with_helper();
  // Written raw, this name would end the page's script element. Escaping "<" is enough for that,
  // so ">" is expected unchanged.
  probe.name = "Probe </script>";
  // The address lies on Velmo's own shelf, so "own" is true while "reviewed" stays false: that
  // flag is about built-in recipes only.
  probe.source = "https://velmo.example/shelf/probe.yaml";
  // The first id is found because Ollama is put in the catalogue below; the second has no recipe
  // and must appear as the bare id.
  probe.uses = {"ollama", "nobody"};
  // "passwords" needs a secret as well as an added, installed app; this entry makes sure there is
  // one.
  probe.environment.push_back(EnvEntry{"TOKEN", SecretValue{"TOKEN", 32}});
  Recipe ollama = builtin_recipes()[3];
  state.catalogue.recipes = {probe, ollama};
  state.rows = rows_for(state.catalogue.recipes, {});
  // An exited container still counts as installed: it reads "stopped", can be removed and backed
  // up, but not stopped.
  state.rows[0].state = AppState{AppState::Kind::ContainerState, "exited"};
  state.runtime_ok = RuntimeOk::Yes;
  state.runtime_name = "Docker";
  // The notice holds the very command page_note looks for, so it shows that a working runtime
  // leaves the text alone.
  state.notice = "Run: velmo setup stays as it is while the runtime works";

  const std::string document = render_document(state, Instant{});
  EXPECT_TRUE(document.starts_with(
            R"({"version":")" + std::string(site::version()) + R"(","note":"Run: velmo setup stays as it is while the runtime works",)"
            R"("runtime":"Docker","runtimeOk":true,"terminal":true,"setup":false,"desktop":"","apps":[)"))
      << document;
  // Only the probe's object is compared in full. Ollama's follows it in the list and is covered
  // just by the check of the document's end.
  const std::string app =
      R"({"id":"probe","name":"Probe \u003c/script>","category":"Test","summary":"A test app.","status":"stopped",)"
      R"("tone":"off","address":"","open":"Start and open","installed":true,"reviewed":false,"own":true,)"
      R"("from":"velmo.example","uses":"Ollama, nobody","helpers":1,"canOpen":true,"canStop":false,)"
      R"("canRemove":true,"canForget":false,"passwords":true,"lesson":"","canModel":false,"canBackup":true,"busyFor":null,"problem":null,"previous":null})";
  EXPECT_NE(document.find(app), std::string::npos) << document;
  EXPECT_TRUE(document.ends_with(R"(}],"shelves":0,"update":null})")) << document;
}

// What the page is told of the version an update kept: the disk only where the data was
// copied, the buttons only for an idle app whose state is known.
TEST(RenderDocument, TheVersionAnUpdateKeptOrWhyTheUpdateFailed) {
  // previous is the JSON expected after the "previous" key. An empty state stands for an app whose
  // state has not been read.
  struct Case {
    const char* name;
    std::optional<KeptVersion> kept;
    std::optional<AppState> state;
    bool busy;
    const char* previous;
  };
  const AppState ready{AppState::Kind::Ready, {}};
  // The values of KeptVersion stand for kept, version, data_bytes, data_copied and failure. 5u <<
  // 20 is 5 * 1,048,576 = 5,242,880 bytes, shown as "5 MB", while 100 bytes read "less than 1 MB".
  // The second case separates the two buttons: without a known state the app cannot go back but
  // can let go.
  const Case cases[] = {
      {"nothing kept", std::nullopt, ready, false, "null"},
      {"kept, data copied", KeptVersion{true, "gitea/gitea:1.21", 5u << 20, true, std::nullopt}, ready, false,
       R"({"kept":true,"version":"gitea/gitea:1.21","dataCopied":true,"disk":"5 MB","failed":null,)"
       R"("canGoBack":true,"canLetGo":true})"},
      {"a small copy, state not known", KeptVersion{true, "", 100, true, std::nullopt}, std::nullopt, false,
       R"({"kept":true,"version":"","dataCopied":true,"disk":"less than 1 MB","failed":null,)"
       R"("canGoBack":false,"canLetGo":true})"},
      {"kept without data, busy", KeptVersion{true, "image 0123", 0, false, std::nullopt}, ready, true,
       R"({"kept":true,"version":"image 0123","dataCopied":false,"disk":"","failed":null,)"
       R"("canGoBack":false,"canLetGo":false})"},
      {"failed update", KeptVersion{false, "", 0, false, "It ended at once: \"x\"."}, ready, false,
       R"({"kept":false,"version":"","dataCopied":false,"disk":"","failed":"It ended at once: \"x\".",)"
       R"("canGoBack":false,"canLetGo":false})"},
  };
  for (const Case& c : cases) {
    DesktopState state = builtin_state();
    AppRow& gitea = state.rows[1];
    gitea.state = c.state;
    gitea.kept = c.kept;
    // The verb alone makes the row busy. busy_since keeps its default, as "busyFor" is not looked
    // at here.
    if (c.busy) gitea.busy_verb = AppVerb::Rollback;
    const std::string document = render_document(state, Instant{});
    const std::size_t at = document.find(R"("id":"gitea")");
    // Open WebUI follows Gitea in the list, so the brace that opens its object marks the end of
    // Gitea's. Were it not found, the slice would run to the end of the document and the check
    // below would fail.
    const std::size_t next = document.find(R"({"id":"open-webui")");
    ASSERT_NE(at, std::string::npos);
    const std::string app = document.substr(at, next - at);
    // "previous" is the last key of an app, so the slice must end with its value, the app's
    // closing brace and the comma before the next app.
    EXPECT_TRUE(app.ends_with(std::string(R"("previous":)") + c.previous + "},")) << c.name << ": " << app;
  }
}

TEST(RenderDocument, RuntimeWordsAndTheDesktopField) {
  DesktopState state;
  // A fresh state has the runtime name "Podman" and a runtime not yet looked at, which gives null
  // and no offer to set it up.
  EXPECT_NE(render_document(state, Instant{}).find(R"("runtimeOk":null,"terminal":true,"setup":false,"desktop":"install")"),
            std::string::npos);
  state.desktop_installed = true;
  EXPECT_NE(render_document(state, Instant{}).find(R"("desktop":"open")"), std::string::npos);
  state.runtime_name = "podman";  // only the exact name counts
  // desktop_installed is still true from the step above, so the empty field shows that the
  // runtime's name is tested first.
  EXPECT_NE(render_document(state, Instant{}).find(R"("desktop":"")"), std::string::npos);
}

TEST(PageNote, SetupCommandBecomesTheButtonOnlyWhileTheRuntimeIsMissing) {
  // Holds both spellings, and the capital one twice, so that each pass is used and the search has
  // to go on after its first match.
  const std::string notice = "Run: velmo setup. Or run: velmo setup later. Run: velmo setup";
  // Only the command's own words are swapped. A full stop that followed the command stays behind
  // the one the new words bring.
  EXPECT_EQ(page_note(notice, RuntimeOk::No),
            "Press \"Set up Podman\".. Or press \"Set up Podman\". later. Press \"Set up Podman\".");
  EXPECT_EQ(page_note(notice, RuntimeOk::Yes), notice);
  EXPECT_EQ(page_note(notice, RuntimeOk::Unknown), notice);
}

TEST(FromHost, TheHostPartOfASource) {
  EXPECT_EQ(from_host(std::nullopt), "");
  EXPECT_EQ(from_host("https://shelf.example/a/b.yaml"), "shelf.example");
  // The shorter scheme is removed as well, and the port counts as part of the host.
  EXPECT_EQ(from_host("http://127.0.0.1:8080/x"), "127.0.0.1:8080");
  // With no slash after the host, the question mark has to end it; the next case does the same for
  // "#".
  EXPECT_EQ(from_host("https://host.example?x=1"), "host.example");
  EXPECT_EQ(from_host("https://host.example#top"), "host.example");
}

// Builds an entry as a fetch might leave it. problem becomes the state's message, which the
// document shows only for the Unusable kind.
EntryResult entry(const std::string& address, std::optional<Recipe> recipe, EntryState::Kind kind,
                  std::string problem = {}) {
  EntryResult result;
  result.address = address;
  result.file = address.substr(address.rfind('/') + 1);
  if (recipe) result.text = "text";
  result.recipe = std::move(recipe);
  result.state = EntryState{kind, std::move(problem)};
  return result;
}

TEST(ShelvesDocument, OwnAndForeignEntriesInEveryState) {
  ShelvesResult shelves;
  // The values are the address, the name, the problem and the entries. The signer is not given, so
  // these shelves are written with "signer":null.
  ShelfResult own{"https://velmo.example/shelf/shelf.yaml", "Velmo's shelf", std::nullopt, {}};
  own.entries.push_back(entry("https://velmo.example/shelf/probe.yaml", testing::probe_recipe(), EntryState::Kind::New));
  ShelfResult course{"https://course.example/s/shelf.yaml", "Course \"one\"", std::nullopt, {}};
  course.entries.push_back(
      entry("https://course.example/s/probe.yaml", testing::probe_recipe(), EntryState::Kind::SameText));
  course.entries.push_back(
      entry("https://course.example/s/other.yaml", testing::probe_recipe(), EntryState::Kind::OtherText));
  // Without a recipe every field taken from it must be null, and the "<" in the message must be
  // escaped like any other text.
  course.entries.push_back(entry("https://course.example/s/bad.yaml", std::nullopt, EntryState::Kind::Unusable,
                                 "It is not a recipe <here>."));
  // A shelf that could not be fetched still appears, with a null name, its problem and an empty
  // list of recipes.
  ShelfResult broken{"https://gone.example/shelf.yaml", std::nullopt, "It could not be fetched.", {}};
  shelves.shelves = {own, course, broken};

  // The keys from "id" to "shows" follow each other without a gap, so one fragment serves each
  // entry that has the sample recipe.
  const std::string probe_fields = std::string(R"("id":"probe","name":"Probe","category":"Test",)") +
                                   R"("summary":"A test app.","helpers":0,"shows":")" + kProbeShows + "\",";
  const std::string own_trust =
      R"("trust":"It comes from the Velmo's own shelf. The Velmo team tries every recipe before it is put there.",)";
  const std::string foreign_trust =
      R"("trust":"The Velmo team did not review it. Install it only if you trust who gave you the address: )"
      R"(it runs a program on this computer.",)";
  // The problem at the top belongs to the whole operation and stands apart from those of the
  // shelves and entries. The trust words depend on the address and not on the state, so the
  // refused entry carries them too.
  EXPECT_EQ(
      shelves_document(shelves, "Adding failed.\nIn full."),
      std::string(R"({"problem":"Adding failed.\u000aIn full.","shelves":[)") +
          R"({"address":"https://velmo.example/shelf/shelf.yaml","name":"Velmo's shelf","problem":null,"own":true,"signer":null,"recipes":[)" +
          R"({"file":"probe.yaml","address":"https://velmo.example/shelf/probe.yaml","own":true,"from":"velmo.example",)" +
          own_trust + probe_fields + R"("state":"new","problem":null}]},)" +
          R"({"address":"https://course.example/s/shelf.yaml","name":"Course \"one\"","problem":null,"own":false,"signer":null,"recipes":[)" +
          R"({"file":"probe.yaml","address":"https://course.example/s/probe.yaml","own":false,)" +
          R"("from":"course.example",)" + foreign_trust + probe_fields + R"("state":"added","problem":null},)" +
          R"({"file":"other.yaml","address":"https://course.example/s/other.yaml","own":false,)" +
          R"("from":"course.example",)" + foreign_trust + probe_fields + R"("state":"changed","problem":null},)" +
          R"({"file":"bad.yaml","address":"https://course.example/s/bad.yaml","own":false,"from":"course.example",)" +
          foreign_trust +
          R"("id":null,"name":null,"category":null,"summary":null,"helpers":null,"shows":null,)"
          R"("state":"refused","problem":"It is not a recipe \u003chere>."}]},)" +
          R"({"address":"https://gone.example/shelf.yaml","name":null,"problem":"It could not be fetched.",)"
          R"("own":false,"signer":null,"recipes":[]}]})");
  EXPECT_EQ(shelves_document(ShelvesResult{}, std::nullopt), R"({"problem":null,"shelves":[]})");
}

// A signed shelf names its keeper's key, and its recipes say who signed them.
TEST(ShelvesDocument, ASignedShelfNamesItsKeyAndVouchesForItsRecipes) {
  ShelvesResult shelves;
  ShelfResult course{"https://course.example/s/shelf.yaml", "Course", std::nullopt, {}};
  course.signer = ShelfSigner{"290C4FA4AE0A21EE", 5, "2099-01-01T00:00:00Z"};
  // The address must lie outside Velmo's own shelf, whose words would otherwise take the place of
  // the keeper's.
  course.entries.push_back(entry("https://course.example/s/probe.yaml", testing::probe_recipe(), EntryState::Kind::New));
  shelves.shelves = {course};
  const std::string document = shelves_document(shelves, std::nullopt);
  // The signer's sequence, 5, is written as a number under "list", and the expiry passes through
  // as the text it was given.
  EXPECT_NE(document.find(R"("signer":{"key":"290C4FA4AE0A21EE","list":5,"expires":"2099-01-01T00:00:00Z"},)"),
            std::string::npos)
      << document;
  // The quotes around the shelf's name are part of the sentence, so they must arrive escaped.
  EXPECT_NE(document.find(R"("trust":"The keeper of the shelf \"Course\" signed it (key 290C4FA4AE0A21EE). )"
                          R"(Install it only if you trust that keeper: it runs a program on this computer.")"),
            std::string::npos)
      << document;
}

TEST(MadeDocument, EveryEscapeInAValue) {
  // One value with each kind of character to handle: quote, backslash, "<", line break, a control
  // character, tab, and the separators U+2028 and U+2029, which older JavaScript takes for line
  // ends inside a string. The last two bytes are an accented letter in UTF-8, which must pass
  // unchanged.
  const std::string value = std::string("q\"b\\s<l\n\x01t\tok\xe2\x80\xa8p\xe2\x80\xa9") + "\xc3\xa9";
  EXPECT_EQ(made_document("Probe", "/home/u/.vantro/apps/probe/.env", {{"TOKEN", value}, {"OTHER", "x"}}),
            R"({"name":"Probe","file":"/home/u/.vantro/apps/probe/.env","items":[)"
            R"({"key":"TOKEN","value":"q\"b\\s\u003cl\u000a\u0001t\u0009ok\u2028p\u2029)"
            "\xc3\xa9"
            R"("},{"key":"OTHER","value":"x"}]})");
  // An app without secrets gives an empty list, not null.
  EXPECT_EQ(made_document("A", "f", {}), R"({"name":"A","file":"f","items":[]})");
}

TEST(OutcomeDocument, BothShapes) {
  // A failed check has only the kind, the flag and the error; no recipe key may appear.
  EXPECT_EQ(outcome_document(OutcomeKind::Preview, Result<CheckedRecipe>(fail("This is too large to be a recipe."))),
            R"({"kind":"preview","ok":false,"error":"This is too large to be a recipe."})");
  // The true beside the recipe is the replaces flag, which comes out as the last key. The quotes
  // around the summary are written here because kProbeShows holds only the text between them.
  EXPECT_EQ(outcome_document(OutcomeKind::Add, Result<CheckedRecipe>(CheckedRecipe{testing::probe_recipe(), true})),
            std::string(R"({"kind":"add","ok":true,"name":"Probe","shows":")") + kProbeShows +
                R"(","warning":"Nobody has reviewed this recipe. It runs a program from the image named above: )"
                R"(add it only if you trust who gave it to you.","replaces":true})");
}

// No quotes or semicolon are added: the document becomes the argument itself.
TEST(PageCall, FunctionAndDocument) { EXPECT_EQ(page_call("render", "{}"), "render({})"); }

}  // namespace
}  // namespace velmo::desktop
