// velmo export <app> kube [folder] [--cluster] [--size <size>]: the app as Kubernetes
// manifests in a new private folder, with the commands that start it elsewhere. The app's
// settings are made as a first start makes them, so an app exported before it was ever
// installed keeps the same secrets when it is installed here later.
#include <filesystem>
#include <optional>
#include <string>

#include "base/text.h"
#include "catalogue/catalogue.h"
#include "commands/app_argument.h"
#include "commands/command_handlers.h"
#include "containers/app_lock.h"
#include "containers/kube_manifests.h"
#include "platform/files.h"
#include "recipe/settings.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage = "Usage: velmo export <app> kube [folder] [--cluster] [--size <size, for example 5Gi>]";

// An empty folder means none was named; export_app then forms the name from the app's id.
struct ExportWords {
  std::optional<std::string> folder;
  KubeOptions options;
};

// A size of the form Kubernetes reads: 1 to 6 digits, no leading zero, then Mi, Gi or Ti.
bool is_claim_size(std::string_view size) {
  // Three to eight characters are one to six digits and a two-letter unit: "5Gi" and "999999Ti"
  // fit, "05Gi" fails at its first digit. The lower bound also keeps the substr calls below in
  // range.
  if (size.size() < 3 || size.size() > 8 || size[0] < '1' || size[0] > '9') return false;
  const std::string_view unit = size.substr(size.size() - 2);
  if (unit != "Mi" && unit != "Gi" && unit != "Ti") return false;
  // The first digit and the unit are known to be good by now, so this catches what stands between,
  // as in "1.5Gi".
  const std::string_view digits = size.substr(0, size.size() - 2);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects the app in words[1] and "kube" in words[2]; the rest may come in any order. A repeated
// --size replaces the one before, while a second folder is refused.
Result<ExportWords> export_words(const Words& words) {
  if (words.size() < 3 || words[2] != "kube") return fail(kUsage);
  ExportWords parsed;
  for (std::size_t i = 3; i < words.size(); ++i) {
    if (words[i] == "--cluster") {
      parsed.options.cluster = true;
    } else if (words[i] == "--size" && i + 1 < words.size()) {
      if (!is_claim_size(words[i + 1])) {
        return fail("\"" + words[i + 1] + "\" is not a size a claim can ask for; write it as a number and Mi, Gi or Ti, "
                    "for example 5Gi.");
      }
      // Moving the index here skips the size, which would otherwise be read as the folder at the
      // next turn.
      parsed.options.claim_size = words[++i];
    } else if (!parsed.folder && !starts_with(words[i], "--")) {
      parsed.folder = words[i];
    } else {
      // Reached by a second folder, an unknown option, or a --size with nothing after it.
      return fail(kUsage);
    }
  }
  return parsed;
}

// A path as one word for a POSIX shell: as it is when it holds only safe characters, else
// in single quotes.
std::string shell_word(const std::string& text) {
  // An empty text is not plain, because unquoted it would vanish from the command line; it becomes
  // ''.
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._-+:@%,").find(c) != std::string_view::npos;
  });
  if (plain) return text;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The table points at the texts instead of copying them, so manifests must outlive the loop. The
// first failure ends it, and files written before that stay in the folder.
Outcome write_manifests(const fs::path& folder, const std::string& id, const KubeManifests& manifests) {
  const std::pair<std::string, const std::string*> files[] = {
      {id + ".kube.yaml", &manifests.kube_yaml},
      {id + ".secret.yaml", &manifests.secret_yaml},
      {id + ".podman-secret.json", &manifests.podman_secret_json},
  };
  for (const auto& [name, text] : files) {
    if (Outcome written = write_private_file(folder / name, *text); !written) {
      return fail("The file " + (folder / name).string() + " could not be written: " + written.message());
    }
  }
  return Outcome::success();
}

}  // namespace

// Whatever can refuse the export by its words, the app or the folder's name comes before the
// settings, which are the first thing made on disk. The app is looked up before the other words
// are parsed, so an unknown app is reported ahead of a wrong option.
Outcome export_app(CoreContext& context, const Words& words) {
  if (words.size() < 2) return fail(kUsage);
  Result<Recipe> app = app_argument(context, words);
  if (!app) return app.failure();
  Result<ExportWords> parsed = export_words(words);
  if (!parsed) return parsed.failure();
  const Recipe& recipe = *app;
  // An app that brings the apps it uses up with it needs them, and an export holds one app
  // alone; one that only reaches them when they run is exported without them.
  std::vector<std::string> used_names;
  // An app that is not in the catalogue is shown by the word the recipe uses for it.
  for (const std::string& used : recipe.uses) {
    Result<Recipe> other = find_app(context.catalogue.recipes, used);
    used_names.push_back(other ? other->name : used);
  }
  if (!used_names.empty() && recipe.starts_used) {
    return fail(recipe.name + " needs " + used_names.front() +
                " to run, and an export holds one app alone: it cannot be exported.");
  }

  std::error_code error;
  // Without a folder word, the app n8n goes to velmo-n8n-kube in the current folder.
  const fs::path folder = fs::absolute(parsed->folder.value_or("velmo-" + recipe.id + "-kube"), error);
  if (error) return fail("The folder " + parsed->folder.value_or("") + " cannot be named: " + error.message());
  // The link itself is examined, not its target, so a dangling link also counts as taken.
  if (fs::exists(fs::symlink_status(folder, error))) {
    return fail("The folder " + folder.string() + " is there already. Name a new one: velmo export " + recipe.id +
                " kube <folder>");
  }

  std::string settings_text;
  std::uint16_t port = 0;
  {
    // The lock's object lives just for this block, around the step that reads or makes the
    // settings. Text and port are carried out of it, so the manifests are built and written after
    // the block has ended.
    Result<AppLock> lock = lock_app(context, recipe);
    if (!lock) return lock.failure();
    Result<EnsuredSettings> settings = ensure_settings(context.data_folder, recipe, context.random);
    if (!settings) return settings.failure();
    settings_text = std::move(settings->text);
    port = settings->port;
  }
  // The manifests are complete in memory before the folder is made, so a recipe that cannot be
  // turned into them leaves no folder behind.
  Result<KubeManifests> manifests = kube_manifests(recipe, port, settings_text, parsed->options);
  if (!manifests) return manifests.failure();
  if (Outcome made = create_private_folders(folder); !made) {
    return fail("The folder " + folder.string() + " could not be made: " + made.message());
  }
  if (Outcome written = write_manifests(folder, recipe.id, *manifests); !written) return written;

  // The full paths are quoted for the commands printed below, which can then be pasted from any
  // folder, even when a path holds spaces.
  const std::string kube = shell_word((folder / (recipe.id + ".kube.yaml")).string());
  const std::string secret = shell_word((folder / (recipe.id + ".secret.yaml")).string());
  const std::string podman_secret = shell_word((folder / (recipe.id + ".podman-secret.json")).string());
  write_line(context, recipe.name + " is exported to " + folder.string() + ":");
  write_line(context, "  " + recipe.id + ".kube.yaml           its claims, its deployment and its service");
  write_line(context, "  " + recipe.id + ".secret.yaml         its secrets, for a cluster (readable by you only)");
  write_line(context, "  " + recipe.id + ".podman-secret.json  its secrets, for Podman (readable by you only)");
  if (parsed->options.cluster) {
    write_line(context, "On a cluster:\n  kubectl apply -f " + secret + " -f " + kube);
    // kubectl takes the port on this computer first and the container's port second.
    write_line(context, "Then reach it on this computer with:\n  kubectl port-forward deployment/" + recipe.container +
                            " " + std::to_string(port) + ":" + std::to_string(recipe.inside_port));
  } else {
    // The secret has to exist before the play that uses it, and && stops there if creating it
    // fails.
    if (manifests->has_secrets) {
      write_line(context, "With Podman on a computer:\n  podman secret create " + manifests->secret_name + " " +
                              podman_secret + " && podman kube play " + kube);
    } else {
      write_line(context, "With Podman on a computer:\n  podman kube play " + kube);
    }
    write_line(context, "On a cluster (add --cluster for one without ports on its computers):\n  kubectl apply -f " +
                            secret + " -f " + kube);
  }
  if (!manifests->claims.empty()) {
    std::string claims;
    // Joins the claims' names with commas, as in "a, b"; the volume's name of each pair is not
    // shown.
    for (const auto& [claim, volume] : manifests->claims) claims += (claims.empty() ? "" : ", ") + claim;
    write_line(context, "The app's data stays here. To carry it along: velmo backup " + recipe.id +
                            ", then import each volume's archive into its claim's volume (" + claims +
                            ") with: podman volume import <claim> <archive>");
  }
  // The apps named here are ones the recipe merely reaches when they run, since an app that starts
  // those it uses was refused above. The closing sentence about Podman is added for each app, so
  // the line has content even when both conditions add nothing.
  std::string left_out = "Left out: ";
  for (const std::string& used : used_names) left_out += "the way to " + used + " when it runs beside it; ";
  if (!recipe.helpers.empty()) left_out += "the helpers start beside the app, not in the recipe's order; ";
  write_line(context, left_out + "Podman 4.3 also ignores readiness probes, subPath and imagePullSecrets.");
  return Outcome::success();
}

}  // namespace velmo
