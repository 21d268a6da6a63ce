#!/usr/bin/env bash
# The whole-process bench: builds hostprep with the release preset and the bench's own helper
# programs (bench/tools/), then prints one table with a verdict per row:
#   spawn ratio    hostprep against a bare posix_spawn+waitpid loop doing the same spawns, with a
#                  static do-nothing stand-in under all six tool names first on PATH
#   start-up       `--help`, and `--all` with every task recorded, against /bin/true
#   peak RSS       a typical run (examples/hostprep.yaml, --all), and reading a 100k configuration
#   read+check     reading and checking a configuration of N names in each of the six compared
#                  lists, against libyaml parsing the same file into events
#   conflicts      the conflict check's growth from 10k to 100k names
#   peer           hostprep against `ansible-playbook -c local` on the sandboxed RPM host of
#                  tests/sandbox/: first converge (a fresh sandbox each round), and the re-run
#   verify         `hostprepctl verify` of 1,000 installed packages and 100 enabled units against
#                  the bare probes it makes: `rpm -q` of the same names plus `systemctl
#                  is-enabled` of the same units, the real tools (an rpm database of the bench's
#                  own, the machine's own units)
# Every ratio is the median of interleaved rounds. It measures; it asserts nothing and always
# exits 0 once the table is printed (1 when something could not be built or run).
#
# Usage: scripts/bench.sh [--tree DIR] [--rounds-scale K] [--spawn-sizes "N..."] [--skip-peer]
#                         [--peer-rounds N]
#   --tree DIR         measure the source tree DIR instead of this one (built in DIR/build/release)
#   --rounds-scale K   multiply the number of rounds by K (default 1; 0.5 for a quicker look)
#   --spawn-sizes "N..."  the entry counts of the spawn rows (default "100 1000 10000")
#   --skip-peer        leave out the peer rows (they need root, namespaces, dnf and ansible)
#   --peer-rounds N    fresh sandboxes per tool for the peer rows (default 3)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
tree=$here
scale=1
spawn_sizes="100 1000 10000"
skip_peer=false
peer_rounds=3
while [ $# -gt 0 ]; do
    case "$1" in
        --tree) tree=$(cd "$2" && pwd); shift 2 ;;
        --rounds-scale) scale=$2; shift 2 ;;
        --spawn-sizes) spawn_sizes=$2; shift 2 ;;
        --skip-peer) skip_peer=true; shift ;;
        --peer-rounds) peer_rounds=$2; shift 2 ;;
        *) sed -n '/^# Usage/,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
    esac
done

work=$(mktemp -d "${TMPDIR:-/tmp}/hostprep-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
tools=$work/bin
stand_ins=$work/stand-ins
rows=()

step() { echo "bench: $*" >&2; }

# rounds BASE: BASE scaled by --rounds-scale, at least 1.
rounds() { awk -v b="$1" -v k="$scale" 'BEGIN { r = int(b * k + 0.5); print (r < 1 ? 1 : r) }'; }

build_hostprep() {
    step "building hostprep and hostprep_core (release preset) in $tree/build/release"
    local log=$work/build.log
    if ! { (cd "$tree" && cmake --preset release) &&
        cmake --build "$tree/build/release" -j2 --target hostprep hostprep_core hostprepctl; } >"$log" 2>&1; then
        cat "$log" >&2
        step "building hostprep failed"
        exit 1
    fi
    hostprep=$tree/build/release/hostprep
    hostprepctl=$tree/build/release/hostprepctl
}

build_tools() {
    step "building the bench's helper programs (bench/tools/) in $tools"
    local src=$here/bench/tools cflags=(-O2 -Wall -Wextra)
    mkdir -p "$tools" "$stand_ins"
    # The timer is static, so that the peak RSS it reports for a child does not start at its own.
    cc "${cflags[@]}" -static -o "$tools/bench-timer" "$src/timer.c"
    cc "${cflags[@]}" -static -o "$tools/stand-in-tool" "$src/stand_in_tool.c"
    cc "${cflags[@]}" -o "$tools/spawn-loop" "$src/spawn_loop.c"
    # An empty C++ program that loads hostprep's libraries: the floor of its start-up.
    # shellcheck disable=SC2046 # pkg-config prints the flags as words to split
    printf 'int main() { return 0; }\n' | c++ -O2 -x c++ -o "$tools/libraries-alone" - \
        -Wl,--no-as-needed $(pkg-config --libs yaml-0.1)
    # Both sides of the read+check row link libyaml as hostprep does, the shared library; fmt
    # comes from its headers.
    # shellcheck disable=SC2046 # pkg-config prints the flags as words to split
    cc "${cflags[@]}" -o "$tools/yaml-events" "$src/yaml_events.c" $(pkg-config --libs yaml-0.1)
    # shellcheck disable=SC2046 # pkg-config prints the flags as words to split
    c++ -std=c++20 "${cflags[@]}" -DFMT_HEADER_ONLY -I"$tree/src" -o "$tools/read-check" \
        "$src/read_check.cpp" "$tree/build/release/libhostprep_core.a" $(pkg-config --libs yaml-0.1)
    for name in dnf rpm rpm-ostree ostree systemctl docker; do
        cp "$tools/stand-in-tool" "$stand_ins/$name"
    done
}

# write_names PREFIX SUFFIX COUNT: a YAML list of COUNT names, indented for a category's key.
write_names() {
    awk -v p="$1" -v s="$2" -v n="$3" 'BEGIN { for (i = 0; i < n; i++) printf "    - %s-%d%s\n", p, i, s }'
}

# write_compared_config COUNT: COUNT names in each of the six lists that the conflict check
# compares (install, uninstall, override from and to, enable, disable), no name twice.
write_compared_config() {
    local count=$1
    printf 'variant: fedora\nversion: 1.0\nrpm_packages:\n  install:\n'
    write_names install-package "" "$count"
    printf '  uninstall:\n'
    write_names uninstall-package "" "$count"
    printf '  override:\n'
    awk -v n="$count" 'BEGIN { for (i = 0; i < n; i++)
        printf "    - from: from-package-%d\n      to: to-package-%d\n", i, i }'
    printf 'systemd_units:\n  enable:\n'
    write_names enable-unit .service "$count"
    printf '  disable:\n'
    write_names disable-unit .service "$count"
}

# write_spawn_config COUNT: COUNT units to enable, COUNT images to pull and COUNT packages to install.
write_spawn_config() {
    local count=$1
    printf 'variant: fedora\nversion: 1.0\nrpm_packages:\n  install:\n'
    write_names package "" "$count"
    printf 'systemd_units:\n  enable:\n'
    write_names unit .service "$count"
    printf 'docker_images:\n  pull:\n'
    write_names image :1.0 "$count"
}

make_inputs() {
    step "writing the configurations in $work"
    for n in $spawn_sizes; do write_spawn_config "$n" >"$work/spawn-$n.yaml"; done
    for n in 10000 100000; do write_compared_config "$n" >"$work/compared-$n.yaml"; done
    cp "$here/examples/hostprep.yaml" "$work/typical.yaml"
    write_recorded_status >"$work/recorded-status.yaml"
}

# Every task recorded, the reboot too: a run of --all on this status file starts no tool.
write_recorded_status() {
    printf 'system:\n    deployed_at: "2026-01-01T00:00:00Z"\n    rebooted: true\n'
    printf 'rpm_repositories:\n    add: true\n    remove: true\n'
    printf 'rpm_packages:\n    update: true\n    override: true\n    install: true\n    uninstall: true\n'
    printf 'systemd_units:\n    enable: true\n    disable: true\n'
    printf 'docker_images:\n    pull: true\n'
}

# timer ROUNDS [--unlink PATH] -- LABEL COMMAND... [:: ...]: the bench timer, stand-ins first on PATH.
timer() {
    local rounds=$1; shift
    PATH=$stand_ins:$PATH "$tools/bench-timer" --rounds "$rounds" "$@"
}

# ratio A B: A/B with two decimals, four below 0.1.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { r = a / b; printf (r < 0.1 ? "%.4f" : "%.2f"), r }'; }
# at_most VALUE LIMIT: "met" or "NOT met".
at_most() { awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l ? "met" : "NOT met") }'; }
ms() { awk -v u="$1" 'BEGIN { printf "%.1f ms", u / 1000 }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.2f MiB", k / 1024 }'; }

# row MEASURE VALUE BASELINE RATIO GOAL VERDICT: a row of the table, shown at once as well.
row() {
    rows+=("$(printf '%s\t%s\t%s\t%s\t%s\t%s' "$@")")
    step "  $1: $2 against $3, $4 (goal $5): $6"
}

# The spawn path: within 10% of a bare loop is the limit, given hostprep's reads and status writes.
bench_spawns() {
    local n base result hp loop warm
    for n in $spawn_sizes; do
        warm=()
        base=3
        [ "$n" -le 1000 ] && base=$((11000 / (n + 1000) + 1))
        [ "$n" -ge 10000 ] && warm=(--no-warm-up)
        step "spawn ratio at N=$n (--units --images: $((2 * n)) spawns; --install: $n spawns)"
        result=$(timer "$(rounds $base)" "${warm[@]}" --unlink "$work/status.yaml" -- \
            hostprep "$hostprep" --config "$work/spawn-$n.yaml" --status "$work/status.yaml" --units --images :: \
            loop "$tools/spawn-loop" $((2 * n)) "$stand_ins/systemctl" enable unit.service)
        hp=$(awk '$1 == "hostprep" { print $2 }' <<<"$result")
        loop=$(awk '$1 == "loop" { print $2 }' <<<"$result")
        row "spawn --units --images N=$n" "$(ms "$hp")" "$(ms "$loop") bare loop" "$(ratio "$hp" "$loop")x" \
            "<= 1.10x" "$(at_most "$(ratio "$hp" "$loop")" 1.10)"
        result=$(timer "$(rounds $base)" "${warm[@]}" --unlink "$work/status.yaml" -- \
            hostprep "$hostprep" --config "$work/spawn-$n.yaml" --status "$work/status.yaml" --install :: \
            loop "$tools/spawn-loop" "$n" "$stand_ins/rpm" -q package)
        hp=$(awk '$1 == "hostprep" { print $2 }' <<<"$result")
        loop=$(awk '$1 == "loop" { print $2 }' <<<"$result")
        row "spawn --install N=$n" "$(ms "$hp")" "$(ms "$loop") bare loop" "$(ratio "$hp" "$loop")x" \
            "<= 1.10x" "$(at_most "$(ratio "$hp" "$loop")" 1.10)"
    done
}

bench_startup() {
    step "start-up against /bin/true"
    local result true floor help all
    result=$(timer "$(rounds 101)" -- true /bin/true :: floor "$tools/libraries-alone" :: \
        help "$hostprep" --help :: \
        all "$hostprep" --all --config "$work/typical.yaml" --status "$work/recorded-status.yaml")
    true=$(awk '$1 == "true" { print $2 }' <<<"$result")
    floor=$(awk '$1 == "floor" { print $2 }' <<<"$result")
    help=$(awk '$1 == "help" { print $2 }' <<<"$result")
    all=$(awk '$1 == "all" { print $2 }' <<<"$result")
    # The goal leaves room for loading the shared libraries that /bin/true loads too (libc) and
    # those it does not (libstdc++, libgcc_s, libm, libyaml); the floor row shows what loading
    # them costs an empty program.
    row "start-up, the libraries alone" "$(ms "$floor")" "$(ms "$true") /bin/true" "$(ratio "$floor" "$true")x" \
        "-" "(the floor of the rows below)"
    row "start-up --help" "$(ms "$help")" "$(ms "$true") /bin/true" "$(ratio "$help" "$true")x" "<= 1.50x" \
        "$(at_most "$(ratio "$help" "$true")" 1.50)"
    row "start-up --all, all recorded" "$(ms "$all")" "$(ms "$true") /bin/true" "$(ratio "$all" "$true")x" \
        "<= 1.50x" "$(at_most "$(ratio "$all" "$true")" 1.50)"
}

bench_typical_rss() {
    step "peak RSS of a typical run (examples/hostprep.yaml, --all)"
    local result rss floor libraries
    result=$(timer "$(rounds 11)" --unlink "$work/status.yaml" -- \
        typical "$hostprep" --all --config "$work/typical.yaml" --status "$work/status.yaml" :: \
        stand-in "$stand_ins/dnf" :: libraries "$tools/libraries-alone")
    rss=$(awk '$1 == "typical" { print $3 }' <<<"$result")
    floor=$(awk '$1 == "stand-in" { print $3 }' <<<"$result")
    libraries=$(awk '$1 == "libraries" { print $3 }' <<<"$result")
    row "peak RSS typical run" "$(mib "$rss")" \
        "$(mib "$floor") static no-op, $(mib "$libraries") the libraries alone" "-" "<= 2.50 MB" \
        "$(at_most "$rss" 2441)"
}

# The reader against the parser, and the peak RSS of both reading a big file.
bench_read_check() {
    local n base result reader parser reader_rss hp_rss
    for n in 10000 100000; do
        # Enough rounds for a steady median: the reader's time follows the cost of touching
        # fresh memory, which varies more on a busy host than the parser's.
        case $n in 10000) base=21 ;; 100000) base=11 ;; esac
        step "read+check against libyaml events at $n names per list"
        result=$(timer "$(rounds $base)" -- read-check "$tools/read-check" "$work/compared-$n.yaml" :: \
            yaml-events "$tools/yaml-events" "$work/compared-$n.yaml")
        reader=$(awk '$1 == "read-check" { print $2 }' <<<"$result")
        parser=$(awk '$1 == "yaml-events" { print $2 }' <<<"$result")
        reader_rss=$(awk '$1 == "read-check" { print $3 }' <<<"$result")
        row "read+check ${n} per list" "$(ms "$reader")" "$(ms "$parser") libyaml events" \
            "$(ratio "$reader" "$parser")x" "<= 2.00x" "$(at_most "$(ratio "$reader" "$parser")" 2.00)"
    done
    row "peak RSS read+check 100k" "$(mib "$reader_rss")" "-" "-" "<= 80 MB" "$(at_most "$reader_rss" 78125)"
    step "peak RSS of hostprep --all, every task recorded, at 100000 names per list"
    cp "$work/recorded-status.yaml" "$work/recorded-100k-status.yaml"
    result=$(timer 3 -- hostprep "$hostprep" --all --config "$work/compared-100000.yaml" \
        --status "$work/recorded-100k-status.yaml")
    hp_rss=$(awk '{ print $3 }' <<<"$result")
    row "peak RSS hostprep --all 100k" "$(mib "$hp_rss")" "-" "-" "<= 80 MB" "$(at_most "$hp_rss" 78125)"
}

# The median of the in-process medians of three interleaved pairs of runs.
bench_conflict_growth() {
    step "conflict check growth from 10k to 100k names"
    local small=() big=() s b
    for _ in 1 2 3; do
        small+=("$("$tools/read-check" "$work/compared-10000.yaml" --conflicts "$(rounds 21)")")
        big+=("$("$tools/read-check" "$work/compared-100000.yaml" --conflicts "$(rounds 5)")")
    done
    s=$(printf '%s\n' "${small[@]}" | sort -g | sed -n 2p)
    b=$(printf '%s\n' "${big[@]}" | sort -g | sed -n 2p)
    row "conflict check 10k->100k" "$(ms "$b") at 100k" "$(ms "$s") at 10k" "x$(ratio "$b" "$s")" "<= x12" \
        "$(at_most "$(ratio "$b" "$s")" 12)"
}

# make_package_db COUNT: an rpm database of COUNT installed packages bench-package-0 ... in
# $work/rpm/db, made from the empty packages of one spec; $work/rpm/home/.rpmmacros points rpm
# there, so that both sides of the verify row ask the same database with the same command line.
make_package_db() {
    local dir=$work/rpm
    mkdir -p "$dir/db" "$dir/home"
    {
        printf 'Name: bench-base\nVersion: 1\nRelease: 1\nSummary: bench\nLicense: MIT\nBuildArch: noarch\n'
        printf '%%description\nbench\n'
        awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++)
            printf "%%package -n bench-package-%d\nSummary: bench\n%%description -n bench-package-%d\nbench\n%%files -n bench-package-%d\n", i, i, i }'
    } >"$dir/bench.spec"
    rpmbuild --quiet -bb --define "_topdir $dir/top" --define "_binary_payload w0.ufdio" \
        --define "__os_install_post %{nil}" "$dir/bench.spec" >"$dir/build.log" 2>&1
    rpm --dbpath "$dir/db" --initdb
    rpm --dbpath "$dir/db" -i --justdb --nodeps --noscripts "$dir"/top/RPMS/noarch/bench-package-*.rpm \
        >>"$dir/build.log" 2>&1
    echo "%_dbpath $dir/db" >"$dir/home/.rpmmacros"
}

# The read-only probes of verify against the same probes run bare: the real rpm and systemctl.
bench_verify() {
    if ! command -v rpmbuild >/dev/null || ! command -v systemctl >/dev/null; then
        row "verify 1,000 packages, 100 units" "-" "-" "-" "<= 1.30x" "(no rpmbuild or systemctl)"
        return
    fi
    step "verify of 1,000 packages and 100 units against rpm -q and systemctl is-enabled of the same"
    make_package_db 1000
    local units names config=$work/verify.yaml result verify rpm_q is_enabled
    # Units that systemctl calls enabled (is-enabled stops at a unit that does not exist).
    mapfile -t units < <(systemctl list-unit-files --no-legend --no-pager |
        awk '$2 ~ /^(enabled|static|indirect|generated|alias)$/ && $1 !~ /@/ { print $1 }' | head -n 100)
    mapfile -t names < <(awk 'BEGIN { for (i = 0; i < 1000; i++) print "bench-package-" i }')
    {
        printf 'variant: fedora\nversion: 1.0\nrpm_packages:\n  install:\n'
        printf '    - %s\n' "${names[@]}"
        printf 'systemd_units:\n  enable:\n'
        printf '    - %s\n' "${units[@]}"
    } >"$config"
    # The real tools, not the stand-ins of the other rows; each command must end with status 0,
    # so every entry is in effect.
    result=$(HOME=$work/rpm/home "$tools/bench-timer" --rounds "$(rounds 21)" -- \
        verify "$hostprepctl" --config "$config" verify :: \
        rpm-q rpm -q "${names[@]}" :: \
        is-enabled systemctl is-enabled "${units[@]}")
    verify=$(awk '$1 == "verify" { print $2 }' <<<"$result")
    rpm_q=$(awk '$1 == "rpm-q" { print $2 }' <<<"$result")
    is_enabled=$(awk '$1 == "is-enabled" { print $2 }' <<<"$result")
    local bare; bare=$(awk -v a="$rpm_q" -v b="$is_enabled" 'BEGIN { print a + b }')
    row "verify 1,000 packages, ${#units[@]} units" "$(ms "$verify")" \
        "$(ms "$bare") rpm -q $(ms "$rpm_q") + is-enabled $(ms "$is_enabled")" "$(ratio "$verify" "$bare")x" \
        "<= 1.30x" "$(at_most "$(ratio "$verify" "$bare")" 1.30)"
}

# peer_round TOOL: one fresh sandbox converged and re-run by TOOL; prints inside.sh's lines.
peer_round() {
    bash "$here/tests/sandbox/sandbox.sh" "$work/peer" bash /sandbox/inside.sh "$1" 2>>"$work/peer.log"
}

bench_peer() {
    local why
    if [ "$skip_peer" = true ]; then
        row "peer (Ansible)" "-" "-" "-" "-" "skipped (--skip-peer)"
        return
    fi
    if ! why=$(bash "$here/tests/sandbox/sandbox.sh" --probe 2>&1); then
        row "peer (Ansible)" "-" "-" "-" "-" "skipped: ${why#sandbox: }"
        return
    fi
    for tool in ansible-playbook rpmbuild createrepo_c dnf; do
        if ! command -v "$tool" >/dev/null; then
            row "peer (Ansible)" "-" "-" "-" "-" "skipped: $tool is missing (scripts/install-deps.sh)"
            return
        fi
    done
    step "peer: building the sandbox's repositories"
    mkdir -p "$work/peer"
    bash "$here/tests/sandbox/build-repos.sh" "$work/peer"
    cp "$hostprep" "$work/peer/hostprep"
    cp "$here/examples/hostprep.yaml" "$here/bench/peer/playbook.yml" "$here/bench/peer/inside.sh" "$work/peer/"
    local round tool out hp_converge=() hp_rerun=() an_converge=() an_rerun=() hp_state="" an_state=""
    for round in $(seq 1 "$peer_rounds"); do
        # Interleaved, each round starting with the other tool.
        local order=(hostprep ansible)
        [ $((round % 2)) -eq 0 ] && order=(ansible hostprep)
        for tool in "${order[@]}"; do
            step "peer round $round/$peer_rounds: $tool in a fresh sandbox"
            if ! out=$(peer_round "$tool"); then
                tail -n 30 "$work/peer.log" >&2
                row "peer (Ansible)" "-" "-" "-" "-" "FAILED: $tool in the sandbox (log above)"
                return
            fi
            read -r _ converge rerun <<<"$(grep '^times ' <<<"$out")"
            if [ "$tool" = hostprep ]; then
                hp_converge+=("$converge"); hp_rerun+=("$rerun"); hp_state=$(grep '^state ' <<<"$out")
            else
                an_converge+=("$converge"); an_rerun+=("$rerun"); an_state=$(grep '^state ' <<<"$out")
            fi
        done
    done
    local same="same state"
    [ "$hp_state" = "$an_state" ] || same="DIFFERENT states: hostprep ${hp_state#state } / ansible ${an_state#state }"
    local hc hr ac ar
    hc=$(median "${hp_converge[@]}"); hr=$(median "${hp_rerun[@]}")
    ac=$(median "${an_converge[@]}"); ar=$(median "${an_rerun[@]}")
    row "peer first converge" "$(ms "$hc")" "$(ms "$ac") ansible" "$(ratio "$hc" "$ac")x" "< 1x" \
        "$(at_most "$(ratio "$hc" "$ac")" 0.99), $same"
    row "peer re-run, converged" "$(ms "$hr")" "$(ms "$ar") ansible" "$(ratio "$hr" "$ar")x" "< 1x" \
        "$(at_most "$(ratio "$hr" "$ar")" 0.99)"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

print_table() {
    echo
    echo "hostprep bench: $(git -C "$tree" describe --always --dirty 2>/dev/null || echo "$tree"), $(date -u '+%Y-%m-%d %H:%M UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
    {
        printf 'measure\thostprep\tbaseline\tratio\tgoal\tverdict\n'
        printf '%s\n' "${rows[@]}"
    } | column -t -s $'\t'
}

build_hostprep
build_tools
make_inputs
bench_startup
bench_typical_rss
bench_spawns
bench_read_check
bench_conflict_growth
bench_peer
bench_verify
print_table
