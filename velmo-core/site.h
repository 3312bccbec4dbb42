// The built-in settings the system leaves to its maker. VELMO_SITE and VELMO_COURSE_SITE
// come from the build (CMake cache variables of the same names), and so does the version.
#pragma once

#include <string>
#include <string_view>

#ifndef VELMO_SITE
#define VELMO_SITE "https://velmo.example"
#endif
#ifndef VELMO_COURSE_SITE
#define VELMO_COURSE_SITE "https://learn.velmo.example"
#endif

namespace velmo::site {

// This build's version, as `velmo version` writes it and `velmo update` compares it, such
// as "0.2.0-alpha.25": project(velmo VERSION ...) and VELMO_PRERELEASE in CMake.
std::string_view version();

inline const std::string kSite = VELMO_SITE;
inline const std::string kCourseSite = VELMO_COURSE_SITE;
inline const std::string kOwnShelf = kSite + "/shelf/shelf.yaml";
inline const std::string kUpdateList = kSite + "/velmo/latest.txt";  // VELMO_UPDATE_ADDRESS overrides
inline const std::string kDownloadPage = kSite + "/download/";
inline const std::string kHelpPage = kSite + "/help/";
inline const std::string kRelay = kSite + "/relay";
inline const std::string kPodmanSite = "https://podman.io";

// Image registries of the built-in recipes.
inline const std::string kDockerHub = "docker.io";
inline const std::string kN8nRegistry = "docker.n8n.io";
inline const std::string kGiteaRegistry = "docker.gitea.com";
inline const std::string kGithubRegistry = "ghcr.io";

// First steps of a built-in app on the help page.
inline std::string first_steps_address(const std::string& id) { return kHelpPage + "#first-" + id; }

}  // namespace velmo::site
