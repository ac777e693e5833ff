#!/usr/bin/env bash
# Installs the Debian packages the build, the application and the tests need.
# Idempotent: when everything is present it prints nothing and does nothing.
# `scripts/setup.sh --bench` also installs what only the benchmarks (cmake --preset bench) use:
# VTK, whose reslice views_bench runs beside ours. It stays out of the ordinary set-up: its
# development package depends on about 190 others (a JDK, Open MPI, GDAL, FFmpeg; 581 MB) and
# points the system's hdf5.pc at the MPI build.
set -euo pipefail

bench=0
for arg in "$@"; do
    case "$arg" in
    --bench) bench=1 ;;
    *)
        echo "setup: unknown argument: $arg (only --bench)" >&2
        exit 2
        ;;
    esac
done

packages=(
    build-essential cmake ninja-build ccache pkg-config git lld
    qtbase5-dev qtbase5-dev-tools libqt5opengl5-dev libqt5svg5-dev
    libpugixml-dev nlohmann-json3-dev libfmt-dev libcli11-dev libeigen3-dev
    libzstd-dev libxxhash-dev zlib1g-dev libdeflate-dev libsodium-dev libssl-dev openssl
    libcurl4-openssl-dev libcpp-httplib-dev
    libinsighttoolkit5-dev libdcmtk-dev dcmtk dicom3tools libopenjp2-7-dev libpng-dev
    libjpeg62-turbo-dev libtiff-dev
    libopencv-core-dev libopencv-dnn-dev libyaml-cpp-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev clang-format-14
    xvfb xauth libgl1-mesa-dri fonts-dejavu-core libx11-dev libxtst-dev openbox x11-apps
    python3 python3-numpy python3-nibabel python3-onnx python3-dev python3-packaging pybind11-dev
)
[ "$bench" -eq 1 ] && packages+=(libvtk9-dev)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${missing[*]}" >&2
    echo "setup: run this script as root (or install them with apt-get)" >&2
    exit 1
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
