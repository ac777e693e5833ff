#!/usr/bin/env bash
# Builds the tree twice with sanitizers and runs the tests there:
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer (with leak checking), every test;
#   build-tsan/  ThreadSanitizer, the test programs of the threaded modules, after a check that
#                the rules still report a queued call racing with its worker.
# Usage: scripts/sanitize.sh [asan|tsan]   (both when no argument is given)
# Exits non-zero when a build fails or a sanitizer reports anything. Not part of CI: a cold
# sanitizer build takes far longer than its time budget on two cores.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)
jobs=${SANITIZE_JOBS:-3}
which=${1:-all}

# Programs whose modules run work on several threads: signals, progress and the pixel allocator
# (core, data), parallel qvf coding (io), the transport, event listener and loopback servers
# (network, including TLS), the projects' background work (loading, thumbnails, imports and
# dataset decoding on a worker thread), row-parallel reslicing (views), background jobs and
# histograms (qt), DICOM loading, and the segmentation tools' workers and background deletes
# (seg), a dataset's save writing its layers on a worker while the GUI thread edits them and the
# layer import's reading threads (dataset), and the pages and panels that hand that work to
# workers and take its results back on the GUI thread (database gallery, dataset strip and
# opener, server checks, annotation panel, main window, single-image window, interactive
# segmentation tools), and the contour tool's worker queue and instance image. OpenMP loops
# and ITK filters run on one thread here (see OMP_NUM_THREADS below):
# libgomp and ITK's thread pool are not instrumented, so the sanitizer sees none of their
# barriers and reports every reduction and reused stack slot of theirs. The imaging module is
# left out for that reason: its threads are all OpenMP's. The connected-components labelling
# (tools_labelmap_tests) starts plain threads, so it runs with all its threads here.
tsan_programs=(platform_core_tests platform_data_tests platform_io_tests network_tests
               network_tls_tests project_tests project_object_tests project_thumbnail_tests
               project_dataset_tests project_import_tests dataset_tests platform_views_tests
               platform_qt_tests platform_dicom_tests platform_seg_tests views_database_ui_tests
               views_annotation_ui_tests project_ui_tests network_ui_tests tools_framework_tests
               tools_framework_ui_tests tools_labelmap_tests tools_labelmap_ui_tests tools_contour_tests
               tools_contour_ui_tests app_ui_tests
               app_single_image_tests plugin_tests)

configure() {
    local dir=$1 sanitizers=$2
    if [ ! -f "$dir/build.ninja" ]; then
        # GCC's flow warnings give false alarms in instrumented code (maybe-uninitialized in
        # <regex>), so warnings stay warnings here; the ordinary build keeps them at zero.
        cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DAPP_WARNINGS_AS_ERRORS=OFF "-DAPP_SANITIZE=$sanitizers" >/dev/null
    fi
}

export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
export QT_QPA_PLATFORM=offscreen
status=0

if [ "$which" = all ] || [ "$which" = asan ]; then
    configure build-asan "address;undefined"
    cmake --build build-asan -j "$jobs"
    # The full unwinder records allocations made inside the Python interpreter (built without frame
    # pointers) with their callers, which the leak suppressions name.
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:fast_unwind_on_malloc=0:malloc_context_size=64:suppressions=$here/scripts/sanitize/asan.supp"
    export LSAN_OPTIONS="suppressions=$here/scripts/sanitize/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$here/scripts/sanitize/ubsan.supp"
    # The embedded interpreter keeps its objects in arenas it maps itself, where the leak check
    # does not look for pointers; with the system allocator every object is seen, and so is
    # everything it holds (the bindings' function records).
    export PYTHONMALLOC=malloc
    # Every test but the programs that render with OpenGL on an X display: the tests labelled gl,
    # the end-to-end drivers (which start on the display there is) and the real-screen tests
    # (whose drivers open the application on an Xvfb of their own). Each program's environment
    # check (program.environment) is a test of ctest's, not a program, and is left out.
    gl_programs=($(ctest --test-dir build-asan -N -L '^gl$' | awk '/Test +#/ && $3 !~ /\./ { print $3 }')
                 app_end_to_end_tests app_annotate_end_to_end_tests app_real_screen_tests)
    if ! ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs" \
            --timeout 600 -LE '^gl$' -E 'EndToEnd|RealScreen'; then
        status=1
    fi
    # Those run on a virtual display with Mesa's software driver preloaded. Qt unloads the driver
    # when it closes the display, and two small blocks that only the driver's static data pointed
    # to are then reported as leaked, with their frames in a module that is gone, so that no
    # suppression can name them. Preloaded, the driver stays loaded to the end and its blocks stay
    # reachable. The path is looked up here because it differs between machines. The sanitizer
    # runtime itself is not preloaded (its link-order check is turned off instead): the preload
    # reaches the programs the tests start too, such as python, and those are not ours to check.
    swrast=$(ls /usr/lib/*/dri/swrast_dri.so /usr/lib*/dri/swrast_dri.so 2>/dev/null | head -n 1) || true
    preload=()
    if [ -n "$swrast" ]; then
        # The fast unwinder here: the software driver compiles its shaders with LLVM, which
        # registers their unwind tables under libgcc's lock, and the full unwinder, called from
        # the allocations made under that lock, waits for it for ever (a real-screen driver then
        # never shows its first window). The programs the tests start inherit both settings.
        preload=("LD_PRELOAD=$swrast"
                 "ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0:fast_unwind_on_malloc=1")
    else
        echo "sanitize: found no software OpenGL driver to keep loaded" >&2
    fi
    display=()
    if [ -z "${DISPLAY:-}" ]; then
        display=(xvfb-run -a -s "-screen 0 1920x1200x24")
    fi
    for program in "${gl_programs[@]}"; do
        # The OpenGL tests choose the xcb platform themselves when there is a display.
        if ! (cd build-asan && "${display[@]}" env -u QT_QPA_PLATFORM "${preload[@]}" \
                  "./bin/$program" --gtest_brief=1); then
            echo "sanitize: $program FAILED" >&2
            status=1
        fi
    done
    if [ $status -eq 0 ]; then
        echo "sanitize: AddressSanitizer/UndefinedBehaviorSanitizer run clean"
    else
        echo "sanitize: AddressSanitizer/UndefinedBehaviorSanitizer run FAILED" >&2
    fi
    unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS PYTHONMALLOC
fi

if [ "$which" = all ] || [ "$which" = tsan ]; then
    configure build-tsan thread
    cmake --build build-tsan -j "$jobs" --target tsan_handover_check "${tsan_programs[@]}"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/scripts/sanitize/tsan.supp"
    export OMP_NUM_THREADS=1 ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS=1
    # Qt's own event dispatcher in place of GLib's: GLib is not instrumented either, and its
    # per-thread allocations change hands under its own locks, with no symbol a line could name.
    export QT_NO_GLIB=1
    # The rules must still tell a queued hand-over (no report) from a slot racing with its
    # worker and from a timer reading what a worker wrote before it emitted a signal the timer's
    # thread never receives (a report, which ends the check with the sanitizer's exit status 66).
    if ! build-tsan/bin/tsan_handover_check handover >/dev/null; then
        echo "sanitize: a queued hand-over is reported as a race" >&2
        status=1
    fi
    for race in slot-race functor-race timer-race; do
        code=0
        build-tsan/bin/tsan_handover_check "$race" >/dev/null 2>&1 || code=$?
        if [ $code -ne 66 ]; then
            echo "sanitize: the rules hide a race in a queued call ($race, exit status $code)" >&2
            status=1
        fi
    done
    for program in "${tsan_programs[@]}"; do
        if ! (cd build-tsan && "./bin/$program" --gtest_brief=1); then
            echo "sanitize: ThreadSanitizer run of $program FAILED" >&2
            status=1
        fi
    done
    [ $status -eq 0 ] && echo "sanitize: ThreadSanitizer runs clean"
    unset TSAN_OPTIONS OMP_NUM_THREADS ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS QT_NO_GLIB
fi
exit $status
