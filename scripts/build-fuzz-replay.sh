#!/usr/bin/env bash
# Builds the fuzz targets' replay form (plain programs that run the files named on their command
# line, see fuzz/CMakeLists.txt) with clang in build-replay/. The fuzzing build needs clang, and
# clang refuses some code that GCC accepts, so the test command builds this on every run: a
# change that breaks the fuzzers shows at once. Unoptimised and without debug information, since
# only the compile matters here; the targets can still replay files under Valgrind.
# Then each target replays its seeds (fuzz/<folder>/corpus/) and the inputs that once broke it
# (fuzz/<folder>/regressions/): a crash, or a target's own check failing, fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null 2>&1; then
    echo "build-fuzz-replay: clang++ is not installed (scripts/setup.sh installs it)" >&2
    exit 1
fi
if [ ! -f build-replay/build.ninja ]; then
    CC=clang CXX=clang++ cmake -S . -B build-replay -G Ninja -DCMAKE_BUILD_TYPE= \
        -DCMAKE_C_FLAGS=-O0 -DCMAKE_CXX_FLAGS=-O0 -DAPP_FUZZ_REPLAY=ON -DBUILD_TESTING=OFF \
        >/dev/null
fi
targets=()
for cmake in fuzz/*/CMakeLists.txt; do
    targets+=("$(sed -n 's/^app_add_fuzzer(\([a-z_]*\).*/\1/p' "$cmake")")
done
cmake --build build-replay -j "${FUZZ_REPLAY_JOBS:-$(nproc)}" --target "${targets[@]}"

# Each target runs with a home, XDG folders and a scratch folder of its own, removed afterwards.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-replay.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failed=0
for cmake in fuzz/*/CMakeLists.txt; do
    dir=$(dirname "$cmake")
    target=$(sed -n 's/^app_add_fuzzer(\([a-z_]*\).*/\1/p' "$cmake")
    inputs=()
    for folder in "$dir/corpus" "$dir/regressions"; do
        [ -d "$folder" ] && inputs+=("$folder"/*)
    done
    [ ${#inputs[@]} -eq 0 ] && continue
    home="$scratch/$target"
    mkdir -p "$home/config" "$home/data" "$home/cache" "$home/runtime" "$home/tmp"
    chmod 700 "$home/runtime"
    if ! HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
            XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" \
            "build-replay/bin/$target" "${inputs[@]}" >/dev/null 2>"build-replay/$target.log"; then
        echo "build-fuzz-replay: $target failed on its inputs (FUZZ_REPLAY_VERBOSE=1 names each;" \
             "see build-replay/$target.log)" >&2
        failed=1
    fi
done
exit $failed
