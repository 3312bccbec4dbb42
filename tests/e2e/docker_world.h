// The fixture of the Docker round: the built velmo with a data folder of its own and a PATH
// that holds `docker` and `df` but no `podman`, so velmo takes Docker as its runtime. The
// daemon is the one that scripts/e2e-docker start prepared: DOCKER_HOST when it is set,
// else the address the script wrote down. The containers, volumes and networks of the
// test's apps are removed before the test and after it. Without an answering daemon every
// test skips with the reason.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/podman_world.h"
#include "support/process.h"
#include "support/temp_folder.h"

namespace velmo::testing {

// Where scripts/e2e-docker start notes the address of the daemon the suite uses.
inline const std::string kDockerHostFile = "/run/velmo-e2e-docker/host";

// The client that docker.io brings matches its daemon; another one on the machine serves
// as well, since clients agree on an API version with the daemon.
inline std::string docker_client() {
  for (const char* candidate : {"/usr/bin/docker", "/usr/local/bin/docker"}) {
    if (fs::is_regular_file(candidate)) return candidate;
  }
  return "";
}

inline std::string docker_host() {
  if (const char* set = std::getenv("DOCKER_HOST"); set && *set) return set;
  return trimmed(read_text(kDockerHostFile));
}

class DockerWorld : public AppWorld {
 protected:
  void SetUp() override {
    client_ = docker_client();
    if (client_.empty()) GTEST_SKIP() << "No docker client is installed; scripts/e2e-docker start installs docker.io.";
    host_ = docker_host();
    if (host_.empty()) {
      GTEST_SKIP() << "No Docker daemon was prepared (DOCKER_HOST is not set and " << kDockerHostFile
                   << " is missing); scripts/e2e-docker start starts one.";
    }
    const ProcessResult version = docker({"version", "--format", "{{.Server.Version}}"});
    if (version.exit_code != 0) {
      const std::string said = trimmed(version.err);
      GTEST_SKIP() << "No Docker daemon answers on " << host_ << " (docker version ended with "
                   << version.exit_code << (said.empty() ? "" : ": " + said)
                   << "); scripts/e2e-docker start starts one.";
    }
    ASSERT_EQ(docker({"image", "inspect", kLocalImage}).exit_code, 0)
        << kLocalImage << " is missing from Docker: scripts/e2e-docker start loads it from Podman.";
    fs::create_symlink(client_, tools_ / "docker");
    fs::create_symlink("/usr/bin/df", tools_ / "df");
    ready_ = true;
  }

  // velmo sees nothing but the tools folder on PATH: no podman, so Docker is its runtime.
  ProcessResult velmo(const std::vector<std::string>& words) override {
    return run_process(VELMO_BINARY, words,
                       {{"PATH", tools_.string()},
                        {"VELMO_HOME", home.string()},
                        {"HOME", client_home_.string()},
                        {"DOCKER_HOST", host_}});
  }

  ProcessResult docker(const std::vector<std::string>& words) {
    return run_process(client_, words,
                       {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
                        {"HOME", client_home_.string()},
                        {"DOCKER_HOST", host_}});
  }

  // Docker's output without the trailing line feed; a failed command fails the test.
  std::string docker_text(const std::vector<std::string>& words) {
    const ProcessResult result = docker(words);
    if (result.exit_code != 0) {
      std::string command = "docker";
      for (const std::string& word : words) command += " " + word;
      ADD_FAILURE() << command << " ended with " << result.exit_code << ": " << result.err;
    }
    return trimmed(result.out);
  }

  std::string inspect(const std::string& container, const std::string& format) {
    return docker_text({"inspect", "--format", format, container});
  }

  bool container_exists(const std::string& name) {
    return docker({"container", "inspect", name}).exit_code == 0;
  }

 private:
  void remove_owned() override {
    remove_app_objects([this](const std::vector<std::string>& words) { return docker(words); }, ids_, {"rm", "-f"},
                       {"network", "rm"});
  }

  TempFolder tools_folder_;
  const fs::path tools_ = tools_folder_.path();
  TempFolder client_home_folder_;
  const fs::path client_home_ = client_home_folder_.path();
  std::string client_;
  std::string host_;
};

}  // namespace velmo::testing
