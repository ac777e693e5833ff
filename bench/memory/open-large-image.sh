#!/bin/bash
# Resident memory of the application with a 512³ int16 image open, on software OpenGL.
#
#   bench/memory/open-large-image.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR (default build-bench) must hold bin/vindra and bin/make_large_image_project (a build
# with -DAPP_BENCH=ON, as the bench preset makes). The script writes the image (512 x 512 x 512
# int16, 256 MiB, as NIfTI) and a project holding it in a fresh HOME under a temporary folder,
# then RUNS times (3 by default) starts `vindra open-project <project> -d <dataset>` under its
# own Xvfb with Mesa's llvmpipe, waits until the process settles (resident memory steady within
# 2 MiB and less than 5% of a core used for 5 s) and reads VmRSS (settled) and VmHWM (peak)
# from /proc/<pid>/status. It prints each run and the medians in MiB. SIZE=<n> in the
# environment makes an n³ image instead; KEEP=1 keeps the temporary folder; MAPPINGS=1 also
# lists the mappings holding 8 MiB or more once settled (what holds the memory).
set -euo pipefail

if [[ "${1:-}" != "--inner" ]]; then
    command -v xvfb-run >/dev/null || { echo "xvfb-run is needed (apt-get install xvfb)" >&2; exit 2; }
    exec xvfb-run -a -s "-screen 0 1920x1200x24" "$0" --inner "$@"
fi
shift

here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build-bench}" && pwd)
runs=${2:-3}
size=${SIZE:-512}
for program in vindra make_large_image_project; do
    [[ -x "$build/bin/$program" ]] || { echo "missing $build/bin/$program" >&2; exit 2; }
done

root=$(mktemp -d "${TMPDIR:-/tmp}/open-large-image.XXXXXX")
cleanup() {
    if [[ -n "${pid:-}" ]] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    [[ "${KEEP:-0}" == 1 ]] || rm -rf "$root"
}
trap cleanup EXIT

# A fresh user: nothing of the caller's settings, caches or recent projects.
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache"
export XDG_DATA_HOME="$root/data" XDG_RUNTIME_DIR="$root/runtime"
export QUARVEX_SETTINGS_DIR="$root/settings" TMPDIR="$root/tmp"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$TMPDIR"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
# Software OpenGL: textures are process memory. TEAMCITY_VERSION makes an unattended run: the
# welcome box of a first start and other boxes are logged instead of waiting for a click.
export LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe QT_QPA_PLATFORM=xcb TEAMCITY_VERSION=1

echo "writing a ${size}^3 int16 image and its project ..."
dataset=$("$build/bin/make_large_image_project" "$root/project" "$root/image.nii" "$size" | tail -n 1)

status() { awk -v key="$1" '$1 == key":" { print $2 }' "/proc/$pid/status"; }
cputicks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)

settled=() peaks=()
for ((run = 1; run <= runs; ++run)); do
    rm -f "$root/project/lock"
    "$build/bin/vindra" open-project "$root/project" -d "$dataset" >"$root/run$run.log" 2>&1 &
    pid=$!
    # Steady: five seconds (ten samples) within 2 MiB and under 5% of a core.
    start=$SECONDS samples=() ticks=()
    while :; do
        sleep 0.5
        kill -0 "$pid" 2>/dev/null || { echo "the application ended early:" >&2; cat "$root/run$run.log" >&2; exit 1; }
        samples+=("$(status VmRSS)") ticks+=("$(cputicks)")
        n=${#samples[@]}
        if ((n >= 10 && SECONDS - start >= 10)); then
            lo=$(printf '%s\n' "${samples[@]: -10}" | sort -n | head -n 1)
            hi=$(printf '%s\n' "${samples[@]: -10}" | sort -n | tail -n 1)
            used=$((ticks[n - 1] - ticks[n - 10]))
            # 4.5 s between the first and last of the ten samples; 5% of it in clock ticks.
            if ((hi - lo <= 2048 && used * 1000 <= hz * 225)); then
                break
            fi
        fi
        if ((SECONDS - start > 600)); then
            echo "run $run did not settle within 600 s" >&2
            exit 1
        fi
    done
    rss=$(status VmRSS) hwm=$(status VmHWM)
    if [[ "${MAPPINGS:-0}" == 1 ]]; then
        awk '/^[0-9a-f]+-[0-9a-f]+ / { name = $6 }
             $1 == "Size:" { size = $2 }
             $1 == "Rss:" && $2 >= 8192 {
                 printf "  %6d MiB resident of %6d MiB mapped  %s\n", $2 / 1024, size / 1024, name
             }' "/proc/$pid/smaps" | sort -rn
    fi
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=
    settled+=($((rss / 1024))) peaks+=($((hwm / 1024)))
    printf 'run %d: settled VmRSS %d MiB, peak VmHWM %d MiB (%d s to settle)\n' \
        "$run" $((rss / 1024)) $((hwm / 1024)) $((SECONDS - start))
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
printf 'median of %d runs: settled %d MiB, peak %d MiB\n' "$runs" \
    "$(median "${settled[@]}")" "$(median "${peaks[@]}")"
