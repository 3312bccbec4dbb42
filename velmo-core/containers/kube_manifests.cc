/*
 * Turns a recipe and its settings into Kubernetes manifests as text. The app and its helpers
 * become container specs, their environment values are resolved against the settings, and the
 * names are checked, all before a line is written, so a failure leaves no partial result. The
 * claims, the Deployment and the Service then go into one YAML text. Secret values are gathered on
 * the way in one map, which is written out twice at the end, as a Secret and as JSON, while the
 * containers only refer to its keys.
 */
#include "containers/kube_manifests.h"

#include <algorithm>
#include <map>

#include "base/base64.h"
#include "base/json.h"
#include "base/text.h"
#include "containers/run_arguments.h"
#include "recipe/values.h"

namespace velmo {

namespace {

// RFC 1123 label: a to z, 0 to 9 and "-", neither first nor last "-", at most 63.
bool is_dns_label(std::string_view name) {
  // The empty case must be tested first, since front and back need at least one character.
  if (name.empty() || name.size() > 63 || name.front() == '-' || name.back() == '-') return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Block YAML, one line at a time, with every text as a JSON string.
class Yaml {
 public:
  // depth counts levels of two spaces, and text is written as it is. Callers must quote whatever
  // comes from the recipe or the settings.
  Yaml& line(int depth, std::string_view text) {
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    out_ += text;
    out_ += '\n';
    return *this;
  }
  // The key stays unquoted, so it can carry a list's dash, as "- ip" does. Quoting the value keeps
  // a text such as "true" or "1.0" from being read as another type.
  Yaml& text(int depth, std::string_view key, std::string_view value) {
    return line(depth, std::string(key) + ": " + json_quote(value));
  }
  Yaml& number(int depth, std::string_view key, std::uint64_t value) {
    return line(depth, std::string(key) + ": " + std::to_string(value));
  }
  std::string str() const { return out_; }

 private:
  std::string out_;
};

// The spec still holds the environment as the recipe wrote it; environment here holds the resolved
// values, and these are the ones written.
struct PodContainer {
  std::string name;
  ContainerSpec spec;
  std::vector<std::pair<std::string, ResolvedValue>> environment;
};

// The secret's key of one value: the variable's own name for the app, "{service}.{NAME}" for a
// helper, so that two containers may give one name two values.
std::string secret_key(const ContainerSpec& spec, const std::string& name) {
  // A PASSWORD of the helper "db" becomes "db.PASSWORD". The secret's entries and the references
  // to them both take their key from here, so they agree.
  return spec.helper ? *spec.helper + "." + name : name;
}

void write_claims(Yaml& yaml, const Recipe& recipe, const KubeManifests& manifests, const KubeOptions& options) {
  // Needs manifests.claims filled. Each claim closes with "---", so the Deployment can follow
  // directly, also when there are no claims.
  for (const auto& [claim, volume] : manifests.claims) {
    yaml.line(0, "apiVersion: v1").line(0, "kind: PersistentVolumeClaim").line(0, "metadata:");
    yaml.text(1, "name", claim).line(1, "labels:").text(2, "vantro.app", recipe.id);
    yaml.line(0, "spec:").line(1, "accessModes:").line(2, "- ReadWriteOnce").line(1, "resources:");
    yaml.line(2, "requests:").text(3, "storage", options.claim_size).line(0, "---");
    (void)volume;
  }
}

void write_container(Yaml& yaml, const Recipe& recipe, const PodContainer& container, const std::string& secret_name,
                     std::uint16_t port, const KubeOptions& options) {
  const ContainerSpec& spec = container.spec;
  yaml.line(3, "- name: " + json_quote(container.name)).text(4, "image", spec.image);
  // The words go to args and not to command, which in Kubernetes would replace the image's
  // entrypoint. Without args the image's own default arguments apply.
  if (!spec.command.empty()) {
    yaml.line(4, "args:");
    for (const std::string& word : spec.command) yaml.line(5, "- " + json_quote(word));
  }
  if (!container.environment.empty()) {
    yaml.line(4, "env:");
    for (const auto& [name, value] : container.environment) {
      yaml.line(5, "- name: " + json_quote(name));
      if (value.holds_secret) {
        yaml.line(6, "valueFrom:").line(7, "secretKeyRef:").text(8, "name", secret_name);
        yaml.text(8, "key", secret_key(spec, name));
      } else {
        yaml.text(6, "value", value.text);
      }
    }
  }
  if (spec.publish) {
    yaml.line(4, "ports:").line(5, "- containerPort: " + std::to_string(*spec.publish));
    // containerPort is the port inside the container, while port is the one on the host, bound to
    // loopback only. A cluster gets no host port but a probe, asked every 2 s.
    if (!options.cluster) yaml.number(6, "hostPort", port).text(6, "hostIP", "127.0.0.1");
    if (options.cluster) {
      yaml.line(4, "readinessProbe:").line(5, "httpGet:").text(6, "path", recipe.ready_path);
      yaml.number(6, "port", *spec.publish).number(5, "periodSeconds", 2);
    }
  }
  if (!spec.mounts.empty()) {
    yaml.line(4, "volumeMounts:");
    for (const Mount& mount : spec.mounts) {
      yaml.line(5, "- name: " + json_quote(claim_name(mount.volume))).text(6, "mountPath", mount.path);
    }
  }
}

}  // namespace

// The suffix takes 5 of the 63 characters a name may have, so a volume's name can be at most 58
// long.
std::string claim_name(const std::string& volume) { return volume + "-kube"; }

Result<KubeManifests> kube_manifests(const Recipe& recipe, std::uint16_t port, std::string_view settings_text,
                                     const KubeOptions& options) {
  KubeManifests manifests;
  manifests.secret_name = recipe.container;
  std::vector<PodContainer> containers;
  std::vector<ContainerSpec> specs = {app_spec(recipe)};
  for (const Helper& helper : recipe.helpers) specs.push_back(helper_spec(recipe, helper));
  std::map<std::string, std::string> secrets;  // key -> value
  for (ContainerSpec& spec : specs) {
    PodContainer container{spec.name, spec, {}};
    for (const EnvEntry& entry : spec.environment) {
      Result<ResolvedValue> resolved = resolve_value(entry.value, settings_text, port, recipe.name);
      if (!resolved) return resolved.failure();
      // The text must be copied before the next statement moves the resolved value away.
      if (resolved->holds_secret) secrets[secret_key(spec, entry.key)] = resolved->text;
      container.environment.emplace_back(entry.key, std::move(*resolved));
    }
    containers.push_back(std::move(container));
  }
  // recipe.container names the Deployment, the Service and the Secret, so it is checked along with
  // the containers and claims.
  std::vector<std::string> names = {recipe.container};
  for (const PodContainer& container : containers) names.push_back(container.name);
  for (const std::string& volume : app_volumes(recipe)) {
    manifests.claims.emplace_back(claim_name(volume), volume);
    names.push_back(claim_name(volume));
  }
  for (const std::string& name : names) {
    if (!is_dns_label(name)) {
      return fail("\"" + name + "\" cannot name a part of " + recipe.name +
                  " in Kubernetes, whose names are at most 63 small letters, digits and \"-\".");
    }
  }

  Yaml yaml;
  write_claims(yaml, recipe, manifests, options);
  yaml.line(0, "apiVersion: apps/v1").line(0, "kind: Deployment").line(0, "metadata:");
  yaml.text(1, "name", recipe.container).line(1, "labels:").text(2, "vantro.app", recipe.id);
  // Recreate ends the old pod before the new one starts, so an update does not put two pods on the
  // same data volumes.
  yaml.line(0, "spec:").line(1, "replicas: 1").line(1, "strategy:").line(2, "type: Recreate");
  // The selector must match the labels of the pod template below, or Kubernetes refuses the
  // Deployment.
  yaml.line(1, "selector:").line(2, "matchLabels:").text(3, "vantro.app", recipe.id);
  yaml.line(1, "template:").line(2, "metadata:").line(3, "labels:").text(4, "vantro.app", recipe.id);
  yaml.line(2, "spec:");
  // One pod shares one network: the names the recipe's containers reach each other by are
  // the pod's own loopback.
  if (!recipe.helpers.empty()) {
    yaml.line(3, "hostAliases:").text(4, "- ip", "127.0.0.1").line(5, "hostnames:");
    yaml.line(6, "- " + json_quote(recipe.id));
    for (const Helper& helper : recipe.helpers) yaml.line(6, "- " + json_quote(helper.service));
  }
  yaml.line(3, "containers:");
  for (const PodContainer& container : containers) write_container(yaml, recipe, container, manifests.secret_name, port, options);
  if (!manifests.claims.empty()) {
    yaml.line(3, "volumes:");
    for (const auto& [claim, volume] : manifests.claims) {
      // The pod's volume carries the claim's name, and the containers' volumeMounts refer to it by
      // that name.
      yaml.line(4, "- name: " + json_quote(claim)).line(5, "persistentVolumeClaim:").text(6, "claimName", claim);
    }
  }
  yaml.line(0, "---").line(0, "apiVersion: v1").line(0, "kind: Service").line(0, "metadata:");
  yaml.text(1, "name", recipe.container).line(1, "labels:").text(2, "vantro.app", recipe.id);
  yaml.line(0, "spec:").line(1, "type: ClusterIP").line(1, "selector:").text(2, "vantro.app", recipe.id);
  // The Service uses the app's port inside the container on both sides; the host's port plays no
  // part here.
  yaml.line(1, "ports:").line(2, "- name: http").number(3, "port", recipe.inside_port);
  yaml.number(3, "targetPort", recipe.inside_port);
  manifests.kube_yaml = yaml.str();

  Yaml secret;
  secret.line(0, "apiVersion: v1").line(0, "kind: Secret").line(0, "metadata:").text(1, "name", manifests.secret_name);
  secret.line(1, "labels:").text(2, "vantro.app", recipe.id).line(0, "type: Opaque");
  // A bare "data:" would be null in YAML, so an empty map is written out.
  secret.line(0, secrets.empty() ? "data: {}" : "data:");
  JsonWriter json;
  json.begin_object();
  // Both forms hold the same base64 text: the value "secret" is written as "c2VjcmV0" in each. The
  // map is sorted by key, so the order stays the same from one export to the next.
  for (const auto& [key, value] : secrets) {
    secret.text(1, key, encode_base64(value));
    json.key(key).text(encode_base64(value));
  }
  json.end_object();
  manifests.secret_yaml = secret.str();
  manifests.has_secrets = !secrets.empty();
  manifests.podman_secret_json = json.str() + "\n";
  return manifests;
}

}  // namespace velmo
