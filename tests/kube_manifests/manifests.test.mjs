// The exported Kubernetes manifests (tests/data/kube/), read by a YAML parser of their own and
// validated offline against Kubernetes' schemas (kubernetes-models), plus what the schemas
// let pass: names a cluster refuses, ports out of range, a container without an image, and
// fields no Kubernetes knows (the schemas take any extra field, so a misspelt one would be
// dropped by the cluster without a word).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseAllDocuments } from 'yaml';
import { PersistentVolumeClaim } from 'kubernetes-models/v1/PersistentVolumeClaim';
import { Secret } from 'kubernetes-models/v1/Secret';
import { Service } from 'kubernetes-models/v1/Service';
import { Deployment } from 'kubernetes-models/apps/v1/Deployment';

const folder = join(dirname(fileURLToPath(import.meta.url)), '..', 'data', 'kube');
const models = {
  'v1 PersistentVolumeClaim': PersistentVolumeClaim,
  'v1 Secret': Secret,
  'v1 Service': Service,
  'apps/v1 Deployment': Deployment,
};

// The fields the manifests may hold, as Kubernetes names them; '*' takes any key (labels,
// a secret's data), '[]' stands for each item of a list.
const metadata = { name: 'name', labels: { '*': 'text' } };
const container = {
  name: 'dns-label', image: 'text', command: ['text'], args: ['text'],
  env: [{ name: 'text', value: 'text', valueFrom: { secretKeyRef: { name: 'dns-subdomain', key: 'text' } } }],
  ports: [{ containerPort: 'port', hostPort: 'port', hostIP: 'text', protocol: 'text' }],
  readinessProbe: { httpGet: { path: 'text', port: 'port' }, periodSeconds: 'number' },
  volumeMounts: [{ name: 'dns-label', mountPath: 'text' }],
};
const known = {
  PersistentVolumeClaim: {
    apiVersion: 'text', kind: 'text', metadata,
    spec: { accessModes: ['text'], resources: { requests: { storage: 'text' } } },
  },
  Secret: { apiVersion: 'text', kind: 'text', metadata, type: 'text', data: { '*': 'text' } },
  Service: {
    apiVersion: 'text', kind: 'text', metadata,
    spec: { type: 'text', selector: { '*': 'text' }, ports: [{ name: 'dns-label', port: 'port', targetPort: 'port' }] },
  },
  Deployment: {
    apiVersion: 'text', kind: 'text', metadata,
    spec: {
      replicas: 'number', strategy: { type: 'text' }, selector: { matchLabels: { '*': 'text' } },
      template: {
        metadata: { labels: { '*': 'text' } },
        spec: {
          hostAliases: [{ ip: 'text', hostnames: ['text'] }],
          containers: [container],
          volumes: [{ name: 'dns-label', persistentVolumeClaim: { claimName: 'dns-subdomain' } }],
        },
      },
    },
  },
};

const dnsLabel = /^[a-z0-9]([-a-z0-9]*[a-z0-9])?$/;
const isLabel = text => typeof text === 'string' && text.length <= 63 && dnsLabel.test(text);
const isSubdomain = text =>
  typeof text === 'string' && text.length <= 253 && text.split('.').every(part => dnsLabel.test(part));

// Every way the value leaves the shape: one text per fault, with its path.
function faults(value, shape, path) {
  if (Array.isArray(shape)) {
    if (!Array.isArray(value)) return [`${path} is not a list`];
    return value.flatMap((item, n) => faults(item, shape[0], `${path}[${n}]`));
  }
  if (typeof shape === 'object') {
    if (value === null || typeof value !== 'object' || Array.isArray(value)) return [`${path} is not a mapping`];
    return Object.entries(value).flatMap(([key, item]) => {
      const inner = shape[key] ?? shape['*'];
      return inner === undefined ? [`${path}.${key} is not a field Kubernetes knows here`] : faults(item, inner, `${path}.${key}`);
    });
  }
  switch (shape) {
    case 'port': return Number.isInteger(value) && value >= 1 && value <= 65535 ? [] : [`${path} is not a port: ${value}`];
    case 'number': return Number.isInteger(value) && value >= 0 ? [] : [`${path} is not a count: ${value}`];
    case 'dns-label': return isLabel(value) ? [] : [`${path} is not an RFC 1123 label: ${value}`];
    case 'dns-subdomain': return isSubdomain(value) ? [] : [`${path} is not an RFC 1123 name: ${value}`];
    default: return typeof value === 'string' ? [] : [`${path} is not a text`];
  }
}

// Everything wrong with one document: the schema's errors, then the project's own checks.
function documentFaults(document) {
  const model = models[`${document?.apiVersion} ${document?.kind}`];
  if (!model) return [`no known kind: ${document?.apiVersion} ${document?.kind}`];
  const found = [];
  try {
    new model(document).validate();
  } catch (error) {
    found.push(`schema: ${error.message}`);
  }
  found.push(...faults(document, known[document.kind], document.kind));
  // A Service's and a Deployment's names are labels; other objects' are subdomains.
  const name = document.metadata?.name;
  const nameIsLabel = document.kind === 'Service' || document.kind === 'Deployment';
  if (!(nameIsLabel ? isLabel(name) : isSubdomain(name))) found.push(`metadata.name is not an RFC 1123 name: ${name}`);
  for (const one of document.spec?.template?.spec?.containers ?? []) {
    if (typeof one.image !== 'string' || one.image === '') found.push(`container ${one.name} has no image`);
  }
  return found;
}

function documentsOf(text) {
  return parseAllDocuments(text).map(document => {
    assert.deepEqual(document.errors, []);
    return document.toJS();
  });
}

const yamlFiles = readdirSync(folder).filter(name => name.endsWith('.yaml')).sort();

test('every exported manifest is valid for Kubernetes', () => {
  assert.ok(yamlFiles.length >= 8, `only ${yamlFiles.length} manifests in ${folder}`);
  for (const name of yamlFiles) {
    const documents = documentsOf(readFileSync(join(folder, name), 'utf8'));
    assert.ok(documents.length > 0, name);
    for (const document of documents) assert.deepEqual(documentFaults(document), [], `${name}: ${document.kind}`);
  }
});

test('the podman secrets hold the same keys as the cluster secrets', () => {
  for (const name of yamlFiles.filter(file => file.endsWith('.secret.yaml'))) {
    const [secret] = documentsOf(readFileSync(join(folder, name), 'utf8'));
    const podman = JSON.parse(readFileSync(join(folder, name.replace('.secret.yaml', '.podman-secret.json')), 'utf8'));
    assert.deepEqual(podman, secret.data ?? {}, name);
  }
});

test('the checks catch what a faulty export would write', () => {
  const [deployment] = documentsOf(readFileSync(join(folder, 'wiki.kube.yaml'), 'utf8')).filter(d => d.kind === 'Deployment');
  const appContainer = d => d.spec.template.spec.containers[0];
  const cases = [
    ['an upper-case name', d => { d.metadata.name = 'Vantro-Wiki'; }, /RFC 1123/],
    ['a name longer than a label', d => { d.metadata.name = 'a'.repeat(64); }, /RFC 1123/],
    ['a port beyond 65535', d => { appContainer(d).ports[0].containerPort = 70000; }, /not a port|schema/],
    ['port 0', d => { appContainer(d).ports[0].hostPort = 0; }, /not a port/],
    ['a misspelt field', d => { appContainer(d).ports[0].hostPorts = 1; }, /not a field Kubernetes knows/],
    ['a container without an image', d => { delete appContainer(d).image; }, /has no image/],
    ['a strategy Kubernetes does not have', d => { d.spec.strategy.type = 'Replace'; }, /schema/],
    ['a replica count as text', d => { d.spec.replicas = 'one'; }, /schema|not a count/],
  ];
  assert.deepEqual(documentFaults(deployment), []);
  for (const [label, change, expected] of cases) {
    const broken = structuredClone(deployment);
    change(broken);
    const found = documentFaults(broken);
    assert.ok(found.some(fault => expected.test(fault)), `${label}: ${JSON.stringify(found)}`);
  }
});
