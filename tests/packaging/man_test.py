#!/usr/bin/env python3
"""Checks the built man pages: man -l renders both without a warning; hostprep(1) describes every
option of the usage text that the built binary prints, with its help line word for word, and
has the sections a user looks for; hostprep.yaml(5) names every key of the schema.

Usage: man_test.py SOURCE_DIR HOSTPREP_BINARY MAN_DIR"""
import json
import os
import re
import subprocess
import sys

source_dir, binary, man_dir = sys.argv[1:4]
pages = {"hostprep(1)": os.path.join(man_dir, "man1", "hostprep.1"),
         "hostprep.yaml(5)": os.path.join(man_dir, "man5", "hostprep.yaml.5")}
failures = []


def check(description, ok, detail=""):
    print(f"  {'pass' if ok else 'FAIL'}: {description}")
    if not ok:
        failures.append(description)
        if detail:
            print("    " + detail.replace("\n", "\n    "))


def render(page):
    """The page as man shows it, in plain ASCII on lines too long to break, and man's warnings."""
    env = dict(os.environ, MANWIDTH="1000", LC_ALL="C", MAN_KEEP_FORMATTING="")
    result = subprocess.run(["man", "--warnings", "-l", page], env=env, capture_output=True,
                            text=True)
    text = re.sub(r".\x08", "", result.stdout)
    return result.returncode, text, result.stderr.strip()


def section(text, name):
    """The lines of the section NAME: from its heading to the next heading."""
    match = re.search(rf"^{name}\n(.*?)(?=^\S)", text, re.S | re.M)
    return match.group(1) if match else ""


def squeezed(text):
    return " ".join(text.split())


def usage_options():
    """(name, value word, help line) for each option of the usage text of `hostprep --help`."""
    result = subprocess.run([binary, "--help"], capture_output=True, text=True)
    entries = re.findall(r"^  -(\w+)(?: (\w+))?\n    \t(.*)$", result.stderr, re.M)
    return result.returncode, entries


rendered = {}
print("Rendering with man -l:")
for title, page in pages.items():
    code, text, warnings = render(page)
    check(f"{title} renders without error or warning", code == 0 and not warnings
          and text.strip() != "", warnings)
    rendered[title] = text

print("hostprep(1) against the usage text of hostprep --help:")
code, options = usage_options()
check("hostprep --help exits with status 0 and lists twelve options",
      code == 0 and len(options) == 12, str(options))
option_section = section(rendered["hostprep(1)"], "OPTIONS")
for name, value_word, help_line in options:
    heading = f"--{name}" + (f" {value_word}" if value_word else "")
    check(f"OPTIONS has the item {heading}",
          re.search(rf"^\s+{re.escape(heading)}(,|$)", option_section, re.M) is not None)
    check(f"OPTIONS gives the help line of --{name}",
          squeezed(help_line) in squeezed(option_section), help_line)
for name in ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "HOW A RUN GOES",
             "THE TWO-PHASE RUN AND THE UNIT", "FILES", "EXIT STATUS", "EXAMPLES"]:
    check(f"hostprep(1) has the section {name}", section(rendered["hostprep(1)"], name) != "")
exit_section = section(rendered["hostprep(1)"], "EXIT STATUS")
for status in ["0", "1", "2", "128+N"]:
    check(f"EXIT STATUS explains {status}",
          re.search(rf"^\s+{re.escape(status)}$", exit_section, re.M) is not None)

print("hostprep.yaml(5) against the schema:")
with open(os.path.join(source_dir, "doc", "hostprep.schema.json")) as schema_file:
    schema = json.load(schema_file)
keys_section = section(rendered["hostprep.yaml(5)"], "KEYS")


def key_paths(node, prefix=""):
    for key, sub in node.get("properties", {}).items():
        yield prefix + key, key
        yield from key_paths(sub, prefix + key + ".")
        yield from key_paths(sub.get("items", {}), prefix + key + "[].")


for path, key in key_paths(schema):
    check(f"KEYS describes {path}",
          re.search(rf"^\s+{re.escape(key)}( \(|$)", keys_section, re.M) is not None)

print(f"man: {'FAIL' if failures else 'PASS'}")
sys.exit(1 if failures else 0)
