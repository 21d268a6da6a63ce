#!/usr/bin/env python3
"""Checks the shipped boot unit: systemd-analyze verify accepts it, also enabled for the boot of a
host with and without cloud-init (whose final stage it waits for), it runs the command that the
packaging promises with the options of the shipped options file, it skips a boot while the
shipped configuration holds only comments or a switch-off is set, and its check step refuses a
configuration with a misspelt key before hostprep runs.

Usage: unit_test.py SOURCE_DIR HOSTPREP_BINARY HOSTPREPCTL_BINARY MAN_DIR
systemd-analyze needs the binaries of ExecStart= and ExecStartPre= to exist, so the unit is
verified as a copy whose only change is their paths; MAN_DIR lets it find the pages the unit
names."""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import check, finish  # noqa: E402

source_dir, binary, ctl_binary, man_dir = sys.argv[1:5]
unit_path = os.path.join(source_dir, "packaging", "hostprep.service")
sysconfig_path = os.path.join(source_dir, "packaging", "hostprep.sysconfig")
shipped_config = os.path.join(source_dir, "packaging", "hostprep.yaml")
example_config = os.path.join(source_dir, "examples", "hostprep.yaml")
installed_binary = "/usr/bin/hostprep"
installed_ctl = "/usr/bin/hostprepctl"
config_path = "/etc/hostprep/hostprep.yaml"
expected_exec_start = (f"{installed_binary} --config {config_path}"
                       " --status /var/lib/hostprep/hostprep-status.yaml $HOSTPREP_OPTIONS")
expected_check = f"{installed_ctl} check {config_path}"
status_options = f"--config {config_path} --status /var/lib/hostprep/hostprep-status.yaml"
expected_converge = f"-{installed_ctl} {status_options} reset --drifted --converge=${{HOSTPREP_CONVERGE}}"
timer_path = os.path.join(source_dir, "packaging", "hostprep-converge.timer")
converge_path = os.path.join(source_dir, "packaging", "hostprep-converge.service")


def settings(text):
    """The unit's Key=value lines as (key, value) pairs, in order."""
    pairs = []
    for line in text.splitlines():
        if line and not line.startswith(("#", ";", "[")) and "=" in line:
            key, value = line.split("=", 1)
            pairs.append((key.strip(), value.strip()))
    return pairs


# cloud-init's units as Debian's cloud-init 22.4.2 ships them, their dependencies and ordering
# word for word, their commands /bin/true: what systemd-analyze verify needs to build the boot's
# transaction of a host with cloud-init, without cloud-init on this machine. cloud-final.service
# comes after multi-user.target.
CLOUD_INIT_UNITS = {
    "cloud-init-local.service": """[Unit]
DefaultDependencies=no
Wants=network-pre.target
After=hv_kvp_daemon.service
After=systemd-remount-fs.service
Before=NetworkManager.service
Before=network-pre.target
Before=shutdown.target
Before=sysinit.target
Conflicts=shutdown.target
RequiresMountsFor=/var/lib/cloud
[Service]
Type=oneshot
ExecStart=/bin/true
RemainAfterExit=yes
[Install]
WantedBy=cloud-init.target
""",
    "cloud-init.service": """[Unit]
DefaultDependencies=no
Wants=cloud-init-local.service
Wants=sshd-keygen.service
Wants=sshd.service
After=cloud-init-local.service
After=systemd-networkd-wait-online.service
After=networking.service
Before=network-online.target
Before=chronyd.service
Before=sshd-keygen.service
Before=sshd.service
Before=sysinit.target
Before=shutdown.target
Conflicts=shutdown.target
Before=systemd-user-sessions.service
[Service]
Type=oneshot
ExecStart=/bin/true
RemainAfterExit=yes
[Install]
WantedBy=cloud-init.target
""",
    "cloud-config.target": """[Unit]
Wants=cloud-init-local.service cloud-init.service
After=cloud-init-local.service cloud-init.service
""",
    "cloud-config.service": """[Unit]
After=network-online.target cloud-config.target
After=snapd.seeded.service
Wants=network-online.target cloud-config.target
[Service]
Type=oneshot
ExecStart=/bin/true
RemainAfterExit=yes
[Install]
WantedBy=cloud-init.target
""",
    "cloud-final.service": """[Unit]
After=network-online.target cloud-config.service rc-local.service
After=multi-user.target
Before=apt-daily.service
Wants=network-online.target cloud-config.service
[Service]
Type=oneshot
ExecStart=/bin/true
RemainAfterExit=yes
[Install]
WantedBy=cloud-init.target
""",
    "cloud-init.target": """[Unit]
After=multi-user.target
""",
}


def verify(unit_text, name="hostprep.service", companions=(), cloud_init=False, enabled=False):
    """Runs systemd-analyze verify on a copy of the unit whose binary paths are the built ones,
    beside copies of COMPANIONS, (name, text) pairs of the units it names; with ENABLED, the copy
    is enabled for multi-user.target and the boot's transaction is built from that target, and
    with CLOUD_INIT, cloud-init's units are there and enabled too."""
    if shutil.which("systemd-analyze") is None:
        return 1, "systemd-analyze is missing; scripts/install-deps.sh installs systemd"

    def built(text):
        text = text.replace(f"ExecStart={installed_binary} ", f"ExecStart={os.path.abspath(binary)} ")
        text = text.replace(f"ExecStartPre=-{installed_ctl} ", f"ExecStartPre=-{os.path.abspath(ctl_binary)} ")
        return text.replace(f"ExecStartPre={installed_ctl} ", f"ExecStartPre={os.path.abspath(ctl_binary)} ")

    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, name)
        for file_name, text in ((name, unit_text),) + tuple(companions):
            with open(os.path.join(scratch, file_name), "w") as unit:
                unit.write(built(text))
        units = [path]
        wanted = {"multi-user.target": [name] if enabled else []}
        if cloud_init:
            for unit_name, text in CLOUD_INIT_UNITS.items():
                with open(os.path.join(scratch, unit_name), "w") as unit:
                    unit.write(text)
            # cloud-init's generator adds cloud-init.target to the boot.
            wanted["multi-user.target"].append("cloud-init.target")
            wanted["cloud-init.target"] = [unit_name for unit_name in CLOUD_INIT_UNITS
                                           if unit_name.endswith(".service")]
            units.append(os.path.join(scratch, "cloud-final.service"))
        for target, names in wanted.items():
            os.makedirs(os.path.join(scratch, f"{target}.wants"), exist_ok=True)
            for unit_name in names:
                os.symlink(os.path.join(scratch, unit_name), os.path.join(scratch, f"{target}.wants", unit_name))
        if enabled:
            units.append("multi-user.target")
        # The pages of the built tree first, then the system's (a trailing colon).
        env = dict(os.environ, MANPATH=man_dir + ":", SYSTEMD_LOG_COLOR="0")
        result = subprocess.run(["systemd-analyze", "verify", *units], env=env,
                                capture_output=True, text=True)
        return result.returncode, (result.stdout + result.stderr).strip()


def run_against(command, config, installed=None, built=None):
    """Runs a command line of the unit against CONFIG, INSTALLED standing for BUILT."""
    argv = [config if word == config_path else built if word == installed else word
            for word in shlex.split(command)]
    return subprocess.run(argv, capture_output=True, text=True)


def condition_allows(command, config):
    """Runs the unit's ExecCondition= command against CONFIG: True when it lets the unit start."""
    return run_against(command, config).returncode == 0


with open(unit_path) as unit:
    unit_text = unit.read()
pairs = settings(unit_text)
values = {}
for key, value in pairs:
    values.setdefault(key, []).append(value)

print("The unit packaging/hostprep.service:")
code, output = verify(unit_text)
check("systemd-analyze verify reports nothing", code == 0 and output == "", output)
code, output = verify(unit_text, enabled=True)
check("enabled on a host without cloud-init, the boot's transaction has no complaint",
      code == 0 and output == "", output)
code, output = verify(unit_text, cloud_init=True, enabled=True)
check("enabled on a host with cloud-init, the boot's transaction has no complaint (no cycle)",
      code == 0 and output == "", output)
code, output = verify(unit_text.replace("DefaultDependencies=no", "DefaultDependencies=yes"),
                      cloud_init=True, enabled=True)
check("with the default dependencies that transaction would have a cycle (which they break)",
      "ordering cycle" in output, output)
check("it runs the packaged command with $HOSTPREP_OPTIONS",
      values.get("ExecStart") == [expected_exec_start], f"ExecStart={values.get('ExecStart')}")
check("it reads its options from /etc/sysconfig/hostprep, which may be missing",
      values.get("EnvironmentFile") == ["-/etc/sysconfig/hostprep"])
check("it starts only when the configuration exists",
      config_path in values.get("ConditionPathExists", []), str(values.get("ConditionPathExists")))
for key, expected in [("Type", "oneshot"), ("StateDirectory", "hostprep"),
                      ("WantedBy", "multi-user.target"), ("Wants", "network-online.target"),
                      ("TimeoutStartSec", "2h")]:
    check(f"{key}={expected}", values.get(key) == [expected], f"{key}={values.get(key)}")


def words(key):
    return set(" ".join(values.get(key, [])).split())


check("it starts after the network is online and the clock is set",
      words("After") >= {"network-online.target", "time-sync.target"}, str(words("After")))
check("it starts after cloud-init's final stage, where there is one, without pulling it in",
      "cloud-final.service" in words("After")
      and not any(word.startswith("cloud-") for word in words("Wants") | words("Requires")),
      f"After={words('After')} Wants={words('Wants')}")
check("it starts after a new machine's ID is committed, which its claim step records",
      "systemd-machine-id-commit.service" in words("After"), str(words("After")))
check("it is not tied to the first boot",
      "ConditionFirstBoot" not in values
      and not any("first-boot-complete.target" in value for _, value in pairs))
check("it starts before the rpm-ostree automatic updaters",
      words("Before") >= {"rpm-ostreed-automatic.service", "zincati.service"})
# Without the default dependencies, multi-user.target does not wait for the run; the rest of them
# must stand in the unit itself.
check("it does not hold up multi-user.target", values.get("DefaultDependencies") == ["no"]
      and "multi-user.target" not in words("Before"))
check("it still comes after the basic system and stops at shutdown",
      words("Requires") >= {"sysinit.target"} and words("After") >= {"sysinit.target", "basic.target"}
      and words("Conflicts") >= {"shutdown.target"} and words("Before") >= {"shutdown.target"})
check("the file /etc/hostprep/disabled skips it",
      "!/etc/hostprep/disabled" in values.get("ConditionPathExists", []))
check("hostprep.disable on the kernel command line skips it",
      values.get("ConditionKernelCommandLine") == ["!hostprep.disable"])

print("The options file packaging/hostprep.sysconfig:")
with open(sysconfig_path) as sysconfig:
    option_lines = [line.strip() for line in sysconfig
                    if line.strip() and not line.startswith("#")]
check('it holds HOSTPREP_OPTIONS="--all --reboot 1 --verbose", HOSTPREP_CONVERGE=yes and nothing else',
      option_lines == ['HOSTPREP_OPTIONS="--all --reboot 1 --verbose"', "HOSTPREP_CONVERGE=yes"],
      str(option_lines))

print("The unit's condition on the configuration's content:")
conditions = values.get("ExecCondition", [])
check("there is one ExecCondition", len(conditions) == 1, str(conditions))
if len(conditions) == 1:
    check("it skips the boot while the shipped configuration holds only comments",
          not condition_allows(conditions[0], shipped_config))
    check("it lets an edited configuration run", condition_allows(conditions[0], example_config))
    with tempfile.NamedTemporaryFile("w", suffix=".yaml") as edited:
        edited.write(open(shipped_config).read() + "variant: fedora\n")
        edited.flush()
        check("it lets the shipped configuration run once a key is added",
              condition_allows(conditions[0], edited.name))

print("The unit's check step:")
steps = values.get("ExecStartPre", [])
checks = [step for step in steps if not step.endswith(" leftovers")]
check("it checks the configuration with hostprepctl first", checks[:1] == [expected_check], str(steps))
check("the step right after claims the status file for this machine",
      checks[1:2] == [f"{installed_ctl} claim"], str(steps))
check("then it converges, with hostprepctl before the run",
      checks[2:] == [expected_converge], str(steps))
check("it names the leftovers of an interrupted package transaction before the run, a failure of"
      " which does not hold the run up",
      f"-{installed_ctl} leftovers" in steps, str(steps))
if checks[:1] == [expected_check]:
    with tempfile.TemporaryDirectory() as scratch:
        misspelt = os.path.join(scratch, "hostprep.yaml")
        with open(misspelt, "w") as config:
            config.write("variant: fedora\nrpm_package:\n  install: [htop]\n")
        result = run_against(checks[0], misspelt, installed_ctl, ctl_binary)
        check("it fails on a misspelt key, naming its file, line and column",
              result.returncode == 1 and f"{misspelt}:2:1: error: " in result.stdout,
              f"exit status {result.returncode}\n{result.stdout}{result.stderr}")
    result = run_against(checks[0], example_config, installed_ctl, ctl_binary)
    check("it passes the example configuration", result.returncode == 0,
          f"exit status {result.returncode}\n{result.stdout}{result.stderr}")

print("The periodic converge, packaging/hostprep-converge.timer and .service:")
with open(timer_path) as timer:
    timer_text = timer.read()
with open(converge_path) as converge:
    converge_text = converge.read()
code, output = verify(timer_text, "hostprep-converge.timer", [("hostprep-converge.service", converge_text)])
check("systemd-analyze verify reports nothing for the timer and its service", code == 0 and output == "", output)
timer_values = dict(settings(timer_text))
check("the timer runs daily", timer_values.get("OnCalendar") == "daily", str(timer_values.get("OnCalendar")))
converge_values = {}
for key, value in settings(converge_text):
    converge_values.setdefault(key, []).append(value)
check("its service checks, converges, and runs with the unit's options and no reboot",
      converge_values.get("ExecStartPre") == [expected_check, f"-{installed_ctl} {status_options} reset --drifted"]
      and converge_values.get("ExecStart") == [expected_exec_start + " --reboot 0"],
      f"{converge_values.get('ExecStartPre')} {converge_values.get('ExecStart')}")
check("its service has no [Install]: only the timer starts it", "WantedBy" not in converge_values)

finish("unit")
