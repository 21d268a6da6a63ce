#!/usr/bin/env python3
"""Checks the built man pages: man -l renders both without a warning; hostprep(1) describes every
option of the usage text that the built binary prints, with its help line word for word, has the
sections a user looks for in their order, quotes log lines that the source holds, and says of the
boot unit what the shipped unit and options file do; hostprep.yaml(5) names every key of the
schema.

Usage: man_test.py SOURCE_DIR HOSTPREP_BINARY MAN_DIR"""
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import check, finish  # noqa: E402

source_dir, binary, man_dir = sys.argv[1:4]
pages = {"hostprep(1)": os.path.join(man_dir, "man1", "hostprep.1"),
         "hostprep.yaml(5)": os.path.join(man_dir, "man5", "hostprep.yaml.5")}


def render(page):
    """The page as man shows it, in plain ASCII on lines too long to break, and man's warnings."""
    env = dict(os.environ, MANWIDTH="1000", LC_ALL="C", MAN_KEEP_FORMATTING="")
    result = subprocess.run(["man", "--warnings", "-l", page], env=env, capture_output=True,
                            text=True)
    text = re.sub(r".\x08", "", result.stdout)
    return result.returncode, text, result.stderr.strip()


def section(text, name):
    """The lines of the section NAME: from its heading to the next heading."""
    match = re.search(rf"^{name}\n(.*?)(?=^\S|\Z)", text, re.S | re.M)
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
page = rendered["hostprep(1)"]
sections = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "HOW A RUN GOES",
            "THE TWO-PHASE RUN AND THE UNIT", "EXIT STATUS", "ENVIRONMENT", "SIGNALS", "FILES",
            "EXAMPLES", "SEE ALSO"]
for name in sections:
    check(f"hostprep(1) has the section {name}", section(page, name) != "")
headings = [line for line in page.splitlines() if line in sections]
check("hostprep(1) has its sections in the usual order (EXIT STATUS before FILES)",
      headings == sections, str(headings))
for variable in ["PATH", "TZ", "JOURNAL_STREAM", "HOSTPREP_OPTIONS"]:
    check(f"ENVIRONMENT explains {variable}",
          re.search(rf"^\s+{variable}$", section(page, "ENVIRONMENT"), re.M) is not None)
for signal in ["SIGTERM, SIGINT, SIGHUP", "SIGKILL"]:
    check(f"SIGNALS explains {signal}",
          re.search(rf"^\s+{signal}$", section(page, "SIGNALS"), re.M) is not None)
for item in ["STATUS.lock", "/etc/hostprep/disabled", "/var/lib/hostprep/hostprep-status.yaml"]:
    check(f"FILES lists {item}", re.search(rf"^\s+{re.escape(item)}$", section(page, "FILES"), re.M)
          is not None)

print("Log lines that hostprep(1) quotes, against the source:")
source = ""
for folder, _, names in os.walk(os.path.join(source_dir, "src")):
    for name in names:
        if name.endswith(".cpp") and not name.endswith("_test.cpp"):
            with open(os.path.join(folder, name)) as code:
                source += code.read()
for quoted in re.findall(r'logs\s+"([^"]+)"', squeezed(page)):
    # The page writes the variable parts in capitals (PATH, N, REASON) or names an example (SIGTERM).
    fragments = [f for f in re.split(r"\b(?:PATH|N|REASON|SIGTERM)\b", quoted) if f.strip()]
    check(f'the source logs "{quoted}"', all(f in source for f in fragments), str(fragments))

print("hostprep(1) against the shipped unit and options file:")
with open(os.path.join(source_dir, "packaging", "hostprep.service")) as unit_file:
    unit = unit_file.read()
with open(os.path.join(source_dir, "packaging", "hostprep.sysconfig")) as options_file:
    shipped_options = re.search(r'^HOSTPREP_OPTIONS="([^"]*)"', options_file.read(), re.M).group(1)
unit_section = squeezed(section(page, "THE TWO-PHASE RUN AND THE UNIT"))
exec_start = re.search(r"^ExecStart=(.*)$", unit, re.M).group(1)
check("the page shows the unit's ExecStart", exec_start in unit_section, exec_start)
check(f'the page gives the shipped options "{shipped_options}"',
      f'by default "{shipped_options}"' in unit_section)
check("the unit runs hostprepctl check, as the page says",
      re.search(r"^ExecStartPre=/usr/bin/hostprepctl check ", unit, re.M) is not None
      and "hostprepctl check" in unit_section)
check("the unit is skipped by /etc/hostprep/disabled and hostprep.disable, as the page says",
      "ConditionPathExists=!/etc/hostprep/disabled" in unit
      and "ConditionKernelCommandLine=!hostprep.disable" in unit
      and "/etc/hostprep/disabled" in unit_section and "hostprep.disable" in unit_section)
check("the unit times out after two hours, as the page says",
      re.search(r"^TimeoutStartSec=2h$", unit, re.M) is not None
      and "times out after two hours" in unit_section)
check("the unit comes after the targets the page names",
      all(target in unit_section and re.search(rf"^After=.*\b{re.escape(target)}\b", unit, re.M)
          for target in ["network-online.target", "time-sync.target"]))
check("the unit does not hold up multi-user.target, as the page says",
      re.search(r"^DefaultDependencies=no$", unit, re.M) is not None
      and "does not hold up multi-user.target" in unit_section)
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
for name in ["ON RPM-OSTREE HOSTS (VARIANT fcos)", "FILES", "SEE ALSO"]:
    check(f"hostprep.yaml(5) has the section {name}",
          section(rendered["hostprep.yaml(5)"], re.escape(name)) != "")
check("its FILES names the schema", "/usr/share/hostprep/hostprep.schema.json"
      in section(rendered["hostprep.yaml(5)"], "FILES"))

finish("man")
