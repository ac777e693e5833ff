#!/usr/bin/env bash
# Development screenshots of the views: a CT-like volume with a label map in the four-view
# layout, and a 2D RGB image, written to the folder given (default build/screenshots).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/screenshots}
mkdir -p "$out"
tool=build/bin/view_screenshot
[ -x "$tool" ] || cmake --build build --target view_screenshot
"$tool" --write-sample ct "$out"
"$tool" --write-sample rgb "$out"
xvfb-run -a -s "-screen 0 1920x1200x24" "$tool" --labels "$out/ct_labels.nii.gz" \
    --window 1600 --level -200 --window3d 1000 --level3d 500 --size 1280x800 \
    -o "$out/ct_four_views.png" "$out/ct.nii.gz"
xvfb-run -a -s "-screen 0 1920x1200x24" "$tool" --labels "$out/ct_labels.nii.gz" \
    --window 1600 --level -200 --mode mip --size 1280x800 -o "$out/ct_four_views_mip.png" "$out/ct.nii.gz"
xvfb-run -a -s "-screen 0 1920x1200x24" "$tool" --labels "$out/ct_labels.nii.gz" \
    --window 1600 --level -200 --window3d 1000 --level3d 500 --mode iso --interpolation cubic \
    --size 1280x800 -o "$out/ct_four_views_iso_cubic.png" "$out/ct.nii.gz"
xvfb-run -a -s "-screen 0 1920x1200x24" "$tool" --labels "$out/ct_labels.nii.gz" \
    --window 1600 --level -200 --window3d 1000 --level3d 500 --mode shaded \
    --size 1280x800 -o "$out/ct_four_views_shaded.png" "$out/ct.nii.gz"
xvfb-run -a -s "-screen 0 1920x1200x24" "$tool" --labels "$out/ct_labels.nii.gz" \
    --window 1600 --level -200 --window3d 1000 --level3d 500 --raster \
    --size 1280x800 -o "$out/ct_four_views_raster.png" "$out/ct.nii.gz"
xvfb-run -a -s "-screen 0 1920x1200x24" "$tool" --size 800x600 -o "$out/rgb_2d.png" "$out/rgb.png"
