// The fixture of the end-to-end suite: the built velmo with a data folder of its own, the
// real Podman, and the removal of every container, volume and network of the test's apps
// before the test and after it. velmo finds a `podman` on PATH that notes its arguments in
// a file and hands over to the real one, so a test can see which commands velmo ran.
// A machine where `podman info` fails skips every test with the reason.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "support/process.h"
#include "support/temp_folder.h"

namespace velmo::testing {

namespace fs = std::filesystem;

inline const std::string kPodman = "/usr/bin/podman";
// Both images come from scripts/e2e-runtime: the first is built locally, the second is
// the same image in the registry on 127.0.0.1:5000, so a start of it pulls it.
inline const std::string kLocalImage = "localhost/velmo-test:1.0";
inline const std::string kRegistryImage = "127.0.0.1:5000/velmo-test:1.0";

// Every "{key}" of the map replaced by its value.
inline std::string fill(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) {
    const std::string mark = "{" + key + "}";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// An app of one container from the test image (its server on 8080 inside), keeping the
// volume vantro-{id}-data at /data and given the secret APP_KEY.
inline std::string simple_recipe(const std::string& id, const std::string& name, int port,
                                 const std::string& image = kLocalImage) {
  return fill(R"(services:
  {id}:
    image: {image}
    ports:
      - 127.0.0.1:${VANTRO_PORT}:8080
    environment:
      APP_KEY: ${APP_KEY}
    volumes:
      - data:/data
volumes:
  data:
    name: vantro-{id}-data
x-velmo:
  format: 1
  id: {id}
  name: {name}
  category: Tests
  summary: A test app of one container.
  port: {port}
  ready: /health
  secrets:
    APP_KEY: 16
)",
              {{"id", id}, {"name", name}, {"port", std::to_string(port)}, {"image", image}});
}

// The lines "Waiting ..." and "... is ready: ..." that end every start.
inline std::string waited_lines(const std::string& name, int port) {
  return "Waiting for " + name + " to answer on port " + std::to_string(port) + " ...\n" + name +
         " is ready: http://127.0.0.1:" + std::to_string(port) + "/\n";
}

// A velmo run that ended with 0 and wrote no failure; otherwise both outputs for the log.
inline ::testing::AssertionResult succeeded(const ProcessResult& result) {
  if (result.exit_code == 0 && result.err.find("velmo: ") == std::string::npos) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "exit code " << result.exit_code << "\n--- out:\n"
                                       << result.out << "--- err:\n" << result.err;
}

// One line of `velmo list`, padded as the listing pads it.
inline std::string list_line(const std::string& id, const std::string& state, int port,
                             const std::string& open = "/") {
  std::string line = id;
  if (line.size() < 12) line.resize(12, ' ');
  std::string shown = state;
  if (shown.size() < 14) shown.resize(14, ' ');
  return line + " " + shown + " http://127.0.0.1:" + std::to_string(port) + open;
}

// Whether a runtime object's name belongs to one of the apps: "vantro-{id}", a helper's or
// volume's "vantro-{id}-...", the private network "vantro-{id}_...", or what an update kept.
inline bool belongs_to_apps(const std::string& name, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    const std::string base = "vantro-" + id;
    // "vantro-{id}.previous": a container an update kept.
    if (name == base || name.rfind(base + "-", 0) == 0 || name.rfind(base + "_", 0) == 0 ||
        name.rfind(base + ".", 0) == 0) {
      return true;
    }
  }
  return false;
}

using RuntimeCommand = std::function<ProcessResult(const std::vector<std::string>&)>;

// Removes the apps' containers, volumes and networks through a runtime's command line. The
// removal commands differ a little between runtimes, so the caller gives them. A container
// that crash-loops under its restart policy can be between two restarts, when Podman
// refuses to remove it ("container state improper"): containers are stopped first, which
// ends the policy, and a refused removal is tried again, with the listing read anew.
inline void remove_app_objects(const RuntimeCommand& runtime, const std::vector<std::string>& ids,
                               const std::vector<std::string>& remove_containers,
                               const std::vector<std::string>& remove_networks) {
  const auto listed = [&](std::vector<std::string> command, const std::vector<std::string>& listing) {
    const std::size_t fixed = command.size();
    for (const std::string& name : lines_of(runtime(listing).out)) {
      if (belongs_to_apps(name, ids)) command.push_back(name);
    }
    return command.size() == fixed ? std::vector<std::string>{} : command;
  };
  const auto remove_listed = [&](const std::vector<std::string>& command, const std::vector<std::string>& listing) {
    constexpr int kAttempts = 10;
    ProcessResult result;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      const std::vector<std::string> filled = listed(command, listing);
      if (filled.empty()) return;
      result = runtime(filled);
      if (result.exit_code == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ADD_FAILURE() << "clean-up failed: " << result.err;
  };
  const std::vector<std::string> containers = {"ps", "-a", "--format", "{{.Names}}"};
  const std::vector<std::string> stop = listed({"stop", "-t", "0"}, containers);
  if (!stop.empty()) (void)runtime(stop);
  remove_listed(remove_containers, containers);
  remove_listed({"volume", "rm", "-f"}, {"volume", "ls", "--format", "{{.Name}}"});
  remove_listed(remove_networks, {"network", "ls", "--format", "{{.Name}}"});
}

// What the fixtures of both runtimes share: the built velmo with a data folder of its own,
// recipes added from files, the apps' settings files, and the removal of the test's apps'
// containers, volumes and networks before the test and after it.
class AppWorld : public ::testing::Test {
 protected:
  void TearDown() override {
    if (ready_) remove_owned();
  }

  // The apps of this test: what an earlier run left of them goes now, and again at the end.
  void own_apps(std::vector<std::string> ids) {
    ids_ = std::move(ids);
    remove_owned();
  }

  virtual ProcessResult velmo(const std::vector<std::string>& words) = 0;

  // The recipe goes into a file outside the data folder and is added from there.
  void add_recipe(const std::string& id, const std::string& text) {
    const fs::path file = work.write(id + ".yaml", text);
    const ProcessResult added = velmo({"add", file.string()});
    ASSERT_TRUE(succeeded(added));
    ASSERT_NE(added.out.find("Start it with: velmo start " + id + "\n"), std::string::npos) << added.out;
  }

  fs::path app_folder(const std::string& id) const { return home / "apps" / id; }
  fs::path settings_file(const std::string& id) const { return app_folder(id) / ".env"; }
  fs::path marker(const std::string& id) const { return app_folder(id) / "running"; }

  // The value of the first line "NAME=" of the app's settings file.
  std::string setting(const std::string& id, const std::string& name) {
    for (const std::string& line : lines_of(read_text(settings_file(id)))) {
      if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
    }
    return "";
  }

  std::vector<std::string> list_output() { return lines_of(velmo({"list"}).out); }

  TempFolder temp;
  TempFolder work;
  // Named by VELMO_HOME and not ".vantro", so `remove --everything` leaves it; its parent is
  // where a backup without a folder makes "Velmo backups".
  const fs::path home = temp.path() / "velmo-data";
  std::vector<std::string> ids_;
  bool ready_ = false;  // the derived fixture's SetUp found its runtime

 private:
  virtual void remove_owned() = 0;
};

class PodmanWorld : public AppWorld {
 protected:
  void SetUp() override {
    if (!fs::exists(kPodman)) GTEST_SKIP() << kPodman << " is not installed; scripts/e2e-runtime start installs it.";
    const ProcessResult info = podman({"info", "--format", "{{.Host.RemoteSocket.Path}}"});
    if (info.exit_code != 0) {
      const std::string said = trimmed(info.err);
      GTEST_SKIP() << "Podman does not answer on this machine (podman info ended with " << info.exit_code
                   << (said.empty() ? "" : ": " + said) << "); scripts/e2e-runtime start prepares it.";
    }
    ASSERT_EQ(podman({"image", "exists", kLocalImage}).exit_code, 0)
        << kLocalImage << " is missing: scripts/e2e-runtime start builds it.";
    write_wrapper("");
    ready_ = true;
  }

  // From here on the wrapper gives every `run` of velmo "--pull=never": a container can then
  // be made only from an image that velmo itself made present before.
  void forbid_pulls_by_run() {
    write_wrapper("if [ \"$1\" = run ]; then shift; set -- run --pull=never \"$@\"; fi\n");
  }

  ProcessResult velmo(const std::vector<std::string>& words) override {
    EnvironmentMap environment = with_session(velmo_environment(home, tools_));
    for (const auto& [name, value] : velmo_variables) environment[name] = value;
    return run_process(VELMO_BINARY, words, environment);
  }

  // Added to velmo's environment.
  EnvironmentMap velmo_variables;

  ProcessResult podman(const std::vector<std::string>& words) {
    EnvironmentMap environment{{"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}};
    if (const char* user_home = std::getenv("HOME")) environment["HOME"] = user_home;
    return run_process(kPodman, words, with_session(environment));
  }

  // A signed-in user's Podman keeps its storage under HOME and its state and socket under
  // XDG_RUNTIME_DIR; root's ignores both, so root's runs stay as they were.
  static EnvironmentMap with_session(EnvironmentMap environment) {
    if (::geteuid() == 0) return environment;
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR"}) {
      if (const char* value = std::getenv(name); value != nullptr && *value != '\0') environment[name] = value;
    }
    return environment;
  }

  // Podman's output without the trailing line feed; a failed command fails the test.
  std::string podman_text(const std::vector<std::string>& words) {
    const ProcessResult result = podman(words);
    if (result.exit_code != 0) {
      std::string command = "podman";
      for (const std::string& word : words) command += " " + word;
      ADD_FAILURE() << command << " ended with " << result.exit_code << ": " << result.err;
    }
    return trimmed(result.out);
  }

  std::string inspect(const std::string& container, const std::string& format) {
    return podman_text({"inspect", "--format", format, container});
  }

  // A page of a container's own server, fetched from inside another container; "" when
  // the name does not resolve or nothing answers. The image's busybox wget crashes with its
  // own -T option, so the timeout program bounds it.
  std::string fetch_inside(const std::string& container, const std::string& address) {
    return trimmed(podman({"exec", container, "timeout", "10", "wget", "-q", "-O", "-", address}).out);
  }

  bool container_exists(const std::string& name) {
    return podman({"container", "exists", name}).exit_code == 0;
  }

  void change_setting(const std::string& id, const std::string& name, const std::string& value) {
    std::string text;
    for (const std::string& line : lines_of(read_text(settings_file(id)))) {
      text += (line.rfind(name + "=", 0) == 0 ? name + "=" + value : line) + "\n";
    }
    work.write("settings.next", text);
    fs::rename(work.path() / "settings.next", settings_file(id));
  }

  // The argument lists of the podman commands velmo ran, one text each.
  std::vector<std::string> podman_calls() const { return lines_of(read_text(calls_log_)); }


 private:
  void write_wrapper(const std::string& before) {
    write_script(tools_ / "podman", "printf '%s\\n' \"$*\" >> '" + calls_log_.string() + "'\n" + before +
                                        "exec " + kPodman + " \"$@\"\n");
  }

  void remove_owned() override {
    remove_app_objects([this](const std::vector<std::string>& words) { return podman(words); }, ids_,
                       {"rm", "-f", "-t", "0"}, {"network", "rm", "-f"});
  }

  TempFolder tools_folder_;
  const fs::path tools_ = tools_folder_.path();
  const fs::path calls_log_ = tools_folder_.path() / "podman-calls.log";
};

}  // namespace velmo::testing
