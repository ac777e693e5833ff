#!/usr/bin/env bash
# Starts `vindra annotate` on a CT-like image of three frames (the organs move a little from
# frame to frame) with a label map of the spleen under a virtual display; a scripted user picks
# Interactive Segmentation, paints seeds in the liver and in the air around the body on the
# first frame, runs it and turns to the second frame. The window is written before the turn as
# interactive-segmentation-result.png and after it as interactive-segmentation-next-frame.png to
# the folder given (default /tmp/interactive-segmentation-screenshot). With "components" as the
# second argument the user picks Connected Components instead and starts its analysis: the
# window is written as connected-components-started.png and connected-components-analysed.png.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-/tmp/interactive-segmentation-screenshot}
mode=VINDRA_DRIVER_INTERACTIVE
[ "${2:-}" = components ] && mode=VINDRA_DRIVER_COMPONENTS
mkdir -p "$out"
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
/usr/bin/python3 - "$data" <<'PY'
import sys, numpy as np, nibabel as nib
x, y, z = np.meshgrid(np.arange(160), np.arange(128), np.arange(48), indexing='ij')
frames, spleens = [], []
noise = np.random.default_rng(1)
for t in range(3):
    image = np.full(x.shape, -1000, np.int16)
    image[((x - 80) / 70.0) ** 2 + ((y - 64) / 52.0) ** 2 < 1] = 40
    liver = ((x - 55 - 3 * t) / 22.0) ** 2 + ((y - 60) / 28.0) ** 2 + ((z - 24) / 18.0) ** 2 < 1
    image[liver] = 90
    spleen = ((x - 108) / 12.0) ** 2 + ((y - 70 + 2 * t) / 12.0) ** 2 + ((z - 24) / 14.0) ** 2 < 1
    image[spleen] = 45
    image[((x - 80) / 6.0) ** 2 + ((y - 95) / 6.0) ** 2 < 1] = 700
    frames.append((image + noise.normal(0, 8, image.shape)).astype(np.int16))
    spleens.append(spleen.astype(np.uint8) * 2)
pose = np.diag([0.8, 0.8, 2.5, 1.0])
nib.save(nib.Nifti1Image(np.stack(frames, axis=-1), pose), sys.argv[1] + '/ct.nii.gz')
nib.save(nib.Nifti1Image(np.stack(spleens, axis=-1), pose), sys.argv[1] + '/labels.nii.gz')
PY
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
# A private settings store and home, and unattended mode (no welcome box).
HOME=$(mktemp -d) QUARVEX_SETTINGS_DIR=$(mktemp -d) TEAMCITY_VERSION=1 QT_QPA_PLATFORM=xcb \
VINDRA_SCREENSHOTS="$out" env "$mode=1" xvfb-run -a -s "-screen 0 1920x1080x24" \
    build/bin/annotate_driver annotate "$data/ct.nii.gz" "$data/labels.nii.gz" \
    -e "$data/labels-out.nii.gz"
