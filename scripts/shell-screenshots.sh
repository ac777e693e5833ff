#!/usr/bin/env bash
# Starts the application on a sample project under a virtual display, lets a scripted user open
# a dataset (Heart_CT_06, a volume with a label map, or $VINDRA_OPEN), save and close, and writes the main window's two pages as PNGs to the folder given
# (default /tmp/shell-screenshots).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-/tmp/shell-screenshots}
mkdir -p "$out"
project=$(mktemp -d)/project
build/bin/make_fixture_project "$project" 12 >/dev/null
# Instructions for the annotators, shown in the panel left of the pages.
cat > "$project/instructions.html" <<'HTML'
<h3>Annotation instructions</h3>
<p>Outline the <b>liver</b> in every slice with the brush; mark lesions larger than 5 mm in the
<b>Lesion</b> layer.</p>
<ul><li>Set the tag <i>Reviewed</i> when done.</li><li>Leave unclear cases for review.</li></ul>
HTML
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
# A private settings store and home, and unattended mode (no welcome box).
HOME=$(mktemp -d) QUARVEX_SETTINGS_DIR=$(mktemp -d) TEAMCITY_VERSION=1 \
QT_QPA_PLATFORM=xcb VINDRA_SCREENSHOTS="$out" VINDRA_OPEN=${VINDRA_OPEN:-Heart_CT_06} xvfb-run -a -s "-screen 0 1920x1080x24" \
    build/bin/shell_driver open-project "$project"

# The same application on a real X screen: an Xvfb of its own with openbox, read back from the
# X server (the root window, and each window by its id) while a question box, a file dialog and
# the sort list are open over the main window, and while a user works in the project window
# opened on a volume (keys, a window that grows, the missing-seeds bar, the keyboard focus in
# the import and settings dialogs), and while `vindra annotate` downloads from a server that
# never finishes (the "Loading" box, then its Cancel clicked): real-screen-*.png.
VINDRA_SCREENSHOTS="$out" build/bin/app_real_screen_tests --gtest_filter='RealScreen*'
