#!/usr/bin/env python3
"""Reads every recipe and shelf text the project keeps with the YAML subset reader (through
yaml-tree) and with PyYAML's BaseLoader, which keeps every scalar a string, and fails when a
text the reader accepts reads otherwise in the reference, unless it is a known departure.

  compare.py YAML_TREE SOURCE_FOLDER

The texts: tests/data/recipes, the seed corpora of the reader, recipe and shelf fuzz targets,
the built-in recipes and the departure examples of this folder. A text that is not UTF-8
is left out (the reader's callers refuse it before reading), and so is a text the reader
refuses: the subset is narrower than YAML on purpose, so only accepted texts are compared.
"""
import glob
import json
import os
import subprocess
import sys

import yaml

# Texts the reader accepts and the reference reads differently, because the subset's rules
# differ from YAML there on purpose (or the reference cannot read what YAML allows).
# File, relative to the source folder -> (what the reference does, why it is right so).
REFUSED, DIFFERS = 'refused', 'differs'
DEPARTURES = {
    'tests/data/recipes/image-empty-tag.yaml': (
        REFUSED, 'a plain value may end in a colon; YAML reads a second mapping there'),
    'tests/yaml_reference/departures/colon-space-in-value.yaml': (
        REFUSED, 'a setting splits at its first ": ", the rest is text; YAML reads a second mapping'),
    'tests/yaml_reference/departures/dash-value.yaml': (
        REFUSED, 'a value starting with "- " is text; YAML allows no list after a key on its line'),
    'tests/yaml_reference/departures/dash-entry-in-list.yaml': (
        DIFFERS, 'a list entry is one text, so "- - one" holds "- one"; YAML reads a nested list'),
    'tests/yaml_reference/departures/closing-bracket-value.yaml': (
        REFUSED, 'only twelve leading characters are refused, "]" and "}" are text; YAML refuses them'),
    'tests/yaml_reference/departures/unicode-white-space.yaml': (
        DIFFERS, 'all Unicode white space is trimmed around values; YAML trims spaces and tabs only'),
    'tests/yaml_reference/departures/carriage-return-in-line.yaml': (
        DIFFERS, 'only a line feed ends a line, a lone carriage return is text; YAML breaks the line'),
    'tests/yaml_reference/departures/control-character.yaml': (
        REFUSED, 'control characters are left to the recipe checks; YAML refuses them in any text'),
    'tests/yaml_reference/departures/tab-in-value.yaml': (
        REFUSED, 'a tab inside a plain value is text, as in YAML; PyYAML cannot read it there'),
    'tests/yaml_reference/departures/long-key.yaml': (
        REFUSED, 'a key has no length limit; YAML limits a key on one line to 1024 characters'),
}

FOLDERS = ['tests/data/recipes/*.yaml', 'fuzz/corpus/read_document/*', 'fuzz/corpus/check_recipe/*',
           'fuzz/corpus/parse_shelf/*', 'tests/yaml_reference/departures/*.yaml']


def ordered(node):
    """The tree with mappings as lists of pairs, so that key order counts as well."""
    if isinstance(node, dict):
        return ('mapping', [(key, ordered(value)) for key, value in node.items()])
    if isinstance(node, list):
        return ('list', [ordered(item) for item in node])
    return node


def readings(yaml_tree, top):
    """(source, text, reader's JSON record) for every text, and the files left out as not UTF-8."""
    texts, not_utf8 = {}, []
    for pattern in FOLDERS:
        for path in sorted(glob.glob(os.path.join(top, pattern))):
            with open(path, 'rb') as file:
                data = file.read()
            try:
                texts[os.path.relpath(path, top)] = data.decode('utf-8')
            except UnicodeDecodeError:
                not_utf8.append(os.path.relpath(path, top))
    out = subprocess.run([yaml_tree, *[os.path.join(top, name) for name in texts]],
                         capture_output=True, text=True, check=True).stdout
    out += subprocess.run([yaml_tree, '--builtin'], capture_output=True, text=True, check=True).stdout
    # Split at line feeds only: texts may hold other line break characters.
    for line in out.split('\n')[:-1]:
        record = json.loads(line)
        source = record['source']
        if 'text' in record:
            yield source, record['text'], record
        else:
            name = os.path.relpath(source, top)
            yield name, texts[name], record
    for name in not_utf8:
        yield name, None, None


def main():
    yaml_tree, top = sys.argv[1], sys.argv[2]
    counts = {'alike': 0, 'departures': 0, 'refused by the reader': 0, 'not UTF-8': 0}
    faults, seen = [], set()
    for source, text, record in readings(yaml_tree, top):
        if record is None:
            counts['not UTF-8'] += 1
            continue
        if 'error' in record:
            counts['refused by the reader'] += 1
            continue
        try:
            reference = yaml.load(text, Loader=yaml.BaseLoader)
            outcome = None if ordered(reference) == ordered(record['tree']) else DIFFERS
            detail = f'reader    {json.dumps(record["tree"])}\n  reference {json.dumps(reference)}'
        except yaml.YAMLError as error:
            outcome, detail = REFUSED, 'reference: ' + str(error).replace('\n', '\n  ')
        if outcome is None:
            counts['alike'] += 1
            continue
        expected = DEPARTURES.get(source)
        if expected and expected[0] == outcome:
            counts['departures'] += 1
            seen.add(source)
            print(f'departure {source}: {expected[1]}')
            continue
        faults.append(f'{source}: the reader accepts it and the reference {outcome}\n'
                      f'  text      {json.dumps(text[:400])}\n  {detail}')
    for source, (outcome, reason) in DEPARTURES.items():
        if source not in seen:
            faults.append(f'{source}: listed as a departure ({outcome}: {reason}), '
                          'but the reader and the reference no longer differ so')
    print(', '.join(f'{count} {name}' for name, count in counts.items()))
    for fault in faults:
        print('FAULT ' + fault)
    return 1 if faults or counts['alike'] == 0 else 0


if __name__ == '__main__':
    sys.exit(main())
