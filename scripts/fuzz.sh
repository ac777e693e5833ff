#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, build-fuzz/) and runs each one on a copy of its seed
# corpus with inputs of up to 1 MiB, several at once. Prints each target's last status line
# (executions, coverage) and keeps crashes in build-fuzz/findings/<target>/.
# Usage: scripts/fuzz.sh [seconds per target, default 600] [targets at once, default 4] [target...]
# With target names (such as pictures_fuzzer), only those are built and run. FUZZ_JOBS sets the
# build's parallel jobs (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
parallel=${2:-4}
wanted=("${@:3}")
chosen() {
    [ ${#wanted[@]} -eq 0 ] && return 0
    local name
    for name in "${wanted[@]}"; do
        [ "$name" = "$1" ] && return 0
    done
    return 1
}
if [ ! -f build-fuzz/build.ninja ]; then
    cmake --preset fuzz >/dev/null
fi
targets=()
for cmake in fuzz/*/CMakeLists.txt; do
    target=$(sed -n 's/^app_add_fuzzer(\([a-z_]*\).*/\1/p' "$cmake")
    if chosen "$target"; then
        targets+=("$target")
    fi
done
if [ ${#targets[@]} -eq 0 ]; then
    echo "fuzz: no fuzzer named ${wanted[*]}" >&2
    exit 2
fi
cmake --build build-fuzz -j "${FUZZ_JOBS:-4}" --target "${targets[@]}"

run() {
    local dir=$1 target=$2
    local corpus=build-fuzz/corpus/$target findings=build-fuzz/findings/$target
    mkdir -p "$corpus" "$findings"
    cp -n "fuzz/$dir/corpus/"* "$corpus/" 2>/dev/null || true
    "build-fuzz/bin/$target" -max_len=1048576 -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$findings/" "$corpus" >"build-fuzz/$target.log" 2>&1 || true
    echo "$target: $(grep -E '^#[0-9]+' "build-fuzz/$target.log" | tail -1)"
    echo "$target: $(grep -c . <(ls "$findings")) findings in $findings"
}

# Leaks inside libraries outside this tree are left out as in the sanitizer runs.
export LSAN_OPTIONS="suppressions=$(pwd)/scripts/sanitize/lsan.supp:print_suppressions=0"
pids=()
for cmake in fuzz/*/CMakeLists.txt; do
    dir=$(basename "$(dirname "$cmake")")
    target=$(sed -n 's/^app_add_fuzzer(\([a-z_]*\).*/\1/p' "$cmake")
    chosen "$target" && [ -x "build-fuzz/bin/$target" ] || continue
    run "$dir" "$target" &
    pids+=($!)
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n; done
done
wait
