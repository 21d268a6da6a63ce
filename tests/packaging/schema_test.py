#!/usr/bin/env python3
"""Checks doc/hostprep.schema.json: it is a valid draft 2020-12 schema; every configuration that
the project ships or tests with validates, and so does a table of documents that hostprep
accepts; a table of wrong documents, each with one mistake, fails validation.

Usage: schema_test.py SOURCE_DIR HOSTPREP_BINARY"""
import json
import os
import pathlib
import subprocess
import sys
import tempfile

import jsonschema
import yaml

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import check, finish  # noqa: E402

root = pathlib.Path(sys.argv[1])
hostprep = os.path.abspath(sys.argv[2])
schema = json.loads((root / "doc" / "hostprep.schema.json").read_text())
config_keys = {"variant", "version", "rpm_repositories", "rpm_packages", "systemd_units",
               "docker_images"}


class Loader(yaml.SafeLoader):
    """YAML as editors read it: a date stays text, since hostprep reads it as text too."""


Loader.yaml_implicit_resolvers = {
    first: [(tag, regexp) for tag, regexp in resolvers if tag != "tag:yaml.org,2002:timestamp"]
    for first, resolvers in yaml.SafeLoader.yaml_implicit_resolvers.items()
}


def errors_of(document):
    """The schema's complaints about a parsed document, one line each."""
    validator = jsonschema.Draft202012Validator(schema)
    return [f"{'/'.join(map(str, error.absolute_path)) or '(top)'}: {error.message}"
            for error in validator.iter_errors(document)]


def hostprep_accepts(text):
    """Whether hostprep reads TEXT as its configuration and refuses none of its entries: a --repo
    run with no host tool on PATH, so that nothing can be started, that logs neither "Error
    reading config" nor a "Fatal:" line."""
    with tempfile.TemporaryDirectory() as scratch:
        config = pathlib.Path(scratch, "hostprep.yaml")
        config.write_text(text)
        result = subprocess.run([hostprep, "--repo"], cwd=scratch, capture_output=True, text=True,
                                env={"PATH": os.path.join(scratch, "no-tools")})
        refused = "Error reading config" in result.stderr or "Fatal:" in result.stderr
        return not refused, result.stderr.strip()


def looks_like_configuration(document):
    """A mapping with a configuration key other than a bare version (which Ansible's galaxy.yml
    has too) and without the status file's system group."""
    return (isinstance(document, dict) and bool((config_keys - {"version"}) & set(document))
            and "system" not in document)


# Fixtures whose keys are misspelt on purpose: the schema must refuse them, as hostprepctl does.
misspelt_on_purpose = {"tests/fleet/misspelt.yml"}


def tracked_yaml_files(*folders):
    for folder in folders:
        for dirpath, dirnames, filenames in os.walk(root / folder):
            dirnames[:] = [name for name in dirnames if name != "build"]
            for name in sorted(filenames):
                if name.endswith((".yaml", ".yml")):
                    yield pathlib.Path(dirpath) / name


print("The schema:")
try:
    jsonschema.Draft202012Validator.check_schema(schema)
    check("is a valid draft 2020-12 schema", True)
except jsonschema.SchemaError as error:
    check("is a valid draft 2020-12 schema", False, str(error))

print("Shipped configurations (examples/, packaging/):")
shipped = list(tracked_yaml_files("examples", "packaging"))
check("there are some", len(shipped) >= 2, str(shipped))
for path in shipped:
    read, log = hostprep_accepts(path.read_text())
    check(f"{path.relative_to(root)}: hostprep accepts it", read, log)
    errors = errors_of(yaml.load(path.read_text(), Loader=Loader))
    check(f"{path.relative_to(root)} validates", not errors, "\n".join(errors))

print("Test and deployment configurations (tests/, deploy/: YAML files with configuration keys,")
print("and the hostprep_config of Ansible variable files):")
for path in tracked_yaml_files("tests", "deploy"):
    try:
        documents = list(yaml.load_all(path.read_text(), Loader=Loader))
    except yaml.YAMLError:
        continue  # not YAML that an editor reads: a deliberately broken input or a template
    if documents and looks_like_configuration(documents[0]):
        errors = errors_of(documents[0])
        check(f"{path.relative_to(root)} validates", not errors, "\n".join(errors))
    # The Ansible role writes its variable hostprep_config as the host's configuration.
    if documents and isinstance(documents[0], dict) and "hostprep_config" in documents[0]:
        errors = errors_of(documents[0]["hostprep_config"])
        if str(path.relative_to(root)) in misspelt_on_purpose:
            check(f"hostprep_config of {path.relative_to(root)} (misspelt on purpose) fails validation",
                  bool(errors))
        else:
            check(f"hostprep_config of {path.relative_to(root)} validates", not errors,
                  "\n".join(errors))

# Documents that hostprep reads and runs without refusing an entry: the schema must accept them.
accepted = [
    ("an empty document", ""),
    ("a null document", "~"),
    ("null groups and lists", "rpm_packages:\nsystemd_units:\n  enable:\n"),
    ("empty groups", "rpm_packages: {}\ndocker_images: {}"),
    ("flow lists", "rpm_packages: {install: [htop, tmux], uninstall: []}"),
    ("a null list item, which is dropped", "rpm_packages:\n  install:\n    - htop\n    -\n"),
    ("scalars as entries, read as their text", "rpm_packages: {install: [1.10, true, 2024-01-01]}"),
    ("a number as the variant, read as its text", "variant: 1.10"),
    ("an integer version", "version: 1"),
    ("version .inf", "version: .inf"),
    ("an entry with a blank and a dash inside", "docker_images: {pull: ['my image', a-b]}"),
    ("a null override item", "rpm_packages: {override: [~, {from: a, to: b}]}"),
    ("every key at once", (root / "tests" / "sandbox" / "e2e-config.yaml").read_text()),
]
print("Documents that hostprep accepts:")
for description, text in accepted:
    read, log = hostprep_accepts(text)
    check(f"{description}: hostprep accepts it", read, log)
    errors = errors_of(yaml.load(text, Loader=Loader))
    check(f"{description}: the schema accepts it", not errors, "\n".join(errors))

# One mistake each.
wrong = [
    ("a misspelt group key", "rpm_package:\n  install: [htop]"),
    ("a misspelt top-level key", "varient: fedora"),
    ("a top-level key in the wrong case", "Variant: fedora"),
    ("a misspelt list key", "rpm_packages:\n  instal: [htop]"),
    ("a list key in the wrong group", "systemd_units:\n  install: [htop]"),
    ("a misspelt override key", "rpm_packages:\n  override:\n    - from: a\n      too: b"),
    ("a scalar where a list belongs", "rpm_packages:\n  install: htop"),
    ("a mapping where a list belongs", "systemd_units:\n  enable: {chronyd.service: true}"),
    ("a mapping for override, which must be a list",
     "rpm_packages:\n  override:\n    from: a\n    to: b"),
    ("a list for a group", "rpm_packages:\n  - htop"),
    ("a scalar for a group", "docker_images: nginx"),
    ("a scalar as an override item", "rpm_packages:\n  override: [vim]"),
    ("a list as a list item", "rpm_packages:\n  install: [[htop]]"),
    ("a quoted version", "version: '1.0'"),
    ("a word as the version", "version: one"),
    ("a list as the variant", "variant: [fcos]"),
    ("a list as the document", "- htop"),
    ("an option-like package", "rpm_packages:\n  install: [--nogpgcheck]"),
    ("an option-like repository", "rpm_repositories:\n  add: [-x]"),
    ("an option-like override source", "rpm_packages:\n  override: [{from: -a, to: b}]"),
    ("an option-like override target", "rpm_packages:\n  override: [{from: a, to: --b}]"),
    ("an option-like unit", "systemd_units:\n  disable: [--now]"),
    ("an option-like image", "docker_images:\n  pull: [--all-tags]"),
    ("a negative number as an entry, read as -1", "rpm_packages:\n  uninstall: [-1]"),
    ("an entry with a NUL byte", 'rpm_packages:\n  install: ["a\\0b"]'),
    ("an entry with a line break", 'systemd_units:\n  enable: ["a\\nb.service"]'),
    ("an entry with a C1 control character", 'docker_images:\n  pull: ["a\\x85b"]'),
    ("an empty entry", "rpm_repositories:\n  remove: ['']"),
    ("an override without to", "rpm_packages:\n  override: [{from: a}]"),
    ("an override whose from is null", "rpm_packages:\n  override: [{from: ~, to: b}]"),
]
print("Wrong documents:")
for description, text in wrong:
    errors = errors_of(yaml.load(text, Loader=Loader))
    check(f"{description} fails validation", bool(errors))

finish("schema")
