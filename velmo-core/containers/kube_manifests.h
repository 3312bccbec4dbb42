// An app as Kubernetes manifests, for `velmo export <app> kube`: one PersistentVolumeClaim per
// data volume, a Deployment whose one pod holds the app and its helpers (each reaching the
// others under the names the recipe gives them, through hostAliases on 127.0.0.1), a ClusterIP
// Service, and the app's secret values as a Secret (for a cluster) and as the JSON that
// Podman's own `kube play` reads from a podman secret (values in base64). Plain values are
// written as they are; values that hold a secret only as references into the secret.
// Every text is written as a JSON string, which YAML reads as it is. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "recipe/recipe.h"

namespace velmo {

struct KubeOptions {
  bool cluster = false;            // no hostPort/hostIP; a readiness probe from the recipe
  std::string claim_size = "1Gi";  // of each claim
};

struct KubeManifests {
  std::string kube_yaml;           // claims, deployment, service
  std::string secret_yaml;         // kind: Secret
  std::string podman_secret_json;  // for `podman secret create`
  std::string secret_name;         // "vantro-{id}"
  bool has_secrets = false;        // some value is a reference into the secret
  std::vector<std::pair<std::string, std::string>> claims;  // (claim, the app's own volume)
};

// The name a claim gets for one of the app's volumes: Podman's kube play makes a volume of
// the claim's name, which must not be the installed app's own.
std::string claim_name(const std::string& volume);

// The app's own containers only: the apps it uses are the caller's to refuse or leave out.
// Refused in the tone of the recipe's messages: a name that is not a DNS label of at most 63
// characters, a secret the settings text lacks.
Result<KubeManifests> kube_manifests(const Recipe& recipe, std::uint16_t port, std::string_view settings_text,
                                     const KubeOptions& options);

}  // namespace velmo
