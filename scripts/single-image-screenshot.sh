#!/usr/bin/env bash
# Starts `vindra annotate` on a CT-like volume with a label map under a virtual display; a
# scripted user picks the Brush, paints a stroke and saves, and the single-image window is
# written as single-image-window.png to the folder given (default /tmp/single-image-screenshot),
# and once more with each other tool's page as single-image-<tool>.png.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-/tmp/single-image-screenshot}
mkdir -p "$out"
data=$(mktemp -d)
# A body with a liver-like and a spleen-like organ and a spine, the liver labelled.
/usr/bin/python3 - "$data" <<'PY'
import sys, numpy as np, nibabel as nib
x, y, z = np.meshgrid(np.arange(160), np.arange(128), np.arange(48), indexing='ij')
image = np.full(x.shape, -1000, np.int16)
image[((x - 80) / 70.0) ** 2 + ((y - 64) / 52.0) ** 2 < 1] = 40
liver = ((x - 55) / 22.0) ** 2 + ((y - 60) / 28.0) ** 2 + ((z - 24) / 18.0) ** 2 < 1
image[liver] = 60
image[((x - 108) / 12.0) ** 2 + ((y - 70) / 12.0) ** 2 + ((z - 24) / 14.0) ** 2 < 1] = 45
image[((x - 80) / 6.0) ** 2 + ((y - 95) / 6.0) ** 2 < 1] = 700
image = (image + np.random.default_rng(1).normal(0, 12, image.shape)).astype(np.int16)
pose = np.diag([0.8, 0.8, 2.5, 1.0])
nib.save(nib.Nifti1Image(image, pose), sys.argv[1] + '/ct.nii.gz')
nib.save(nib.Nifti1Image(liver.astype(np.uint8), pose), sys.argv[1] + '/labels.nii.gz')
PY
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
# A private settings store and home, and unattended mode (no welcome box).
HOME=$(mktemp -d) QUARVEX_SETTINGS_DIR=$(mktemp -d) TEAMCITY_VERSION=1 \
QT_QPA_PLATFORM=xcb VINDRA_SCREENSHOTS="$out" xvfb-run -a -s "-screen 0 1920x1080x24" \
    build/bin/annotate_driver annotate "$data/ct.nii.gz" "$data/labels.nii.gz" \
    -e "$data/labels-out.nii.gz"
