#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and fuzzes each one for a bounded time, starting from its seeds and its regression inputs.
# Usage: scripts/fuzz.sh [SECONDS]   (per target, 60 by default)
# Prints one line per target: executions, executions per second, new inputs, edges covered, crashes.
# Exits 1 when a target crashed, leaked, hung or ran out of memory; the input that did it is kept under
# build/fuzz/artifacts/TARGET/ and, once fixed, belongs in fuzz/regressions/TARGET/.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly seconds=${1:-60}
readonly targets=(config status options)
readonly build=build/fuzz
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# Runs a step quietly; on failure shows its output and stops.
step() {
    local name=$1
    shift
    echo "fuzz: $name"
    if ! "$@" >"$logs/step.log" 2>&1; then
        cat "$logs/step.log" >&2
        echo "fuzz: $name failed" >&2
        exit 1
    fi
}

build_fuzzers() {
    step "configuring the fuzz preset" cmake --preset fuzz
    step "building the fuzz targets" cmake --build --preset fuzz -j 2
}

# The value of libFuzzer's final statistic `name` in `log`, or 0.
final_stat() {
    local log=$1 name=$2
    sed -n "s/^stat::$name: *//p" "$log" | tail -n 1 | grep . || echo 0
}

# The coverage (instrumented edges reached) that libFuzzer last reported in `log`, or 0.
coverage() {
    grep -o 'cov: [0-9]*' "$1" | tail -n 1 | sed 's/cov: //' | grep . || echo 0
}

# Fuzzes `target`; the corpus it grows lives in the build tree, the committed seeds stay as they are.
fuzz_target() {
    local target=$1
    local corpus=$build/corpus/$target artifacts=$build/artifacts/$target
    local log=$logs/$target.log
    local inputs=("$corpus" "fuzz/corpus/$target")
    [ -d "fuzz/regressions/$target" ] && inputs+=("fuzz/regressions/$target")
    rm -rf "$artifacts"
    mkdir -p "$corpus" "$artifacts"
    local status=0
    # stderr of the target (hostprep's own log lines) is closed; libFuzzer and the sanitizers keep
    # a copy of it for their reports.
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -close_fd_mask=2 -print_final_stats=1 -dict="fuzz/$target.dict" -artifact_prefix="$artifacts/" \
        "${inputs[@]}" >"$log" 2>&1 || status=$?
    local crashes
    crashes=$(find "$artifacts" -type f | wc -l)
    printf 'fuzz: %-8s %10s executions %7s/s %5s new inputs %5s edges  %s crashes\n' "$target" \
        "$(final_stat "$log" number_of_executed_units)" "$(final_stat "$log" average_exec_per_sec)" \
        "$(final_stat "$log" new_units_added)" "$(coverage "$log")" "$crashes"
    if [ "$status" -ne 0 ] || [ "$crashes" -ne 0 ]; then
        grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|artifact_prefix|Test unit written)' "$log" >&2 || tail -n 30 "$log" >&2
        find "$artifacts" -type f -printf 'fuzz: %p\n' >&2
        return 1
    fi
}

main() {
    build_fuzzers
    local failed=()
    for target in "${targets[@]}"; do
        fuzz_target "$target" || failed+=("$target")
    done
    if [ ${#failed[@]} -ne 0 ]; then
        echo "fuzz: FAILED: ${failed[*]}"
        exit 1
    fi
    echo "fuzz: passed: ${#targets[@]} targets, ${seconds}s each, no crash"
}

main
