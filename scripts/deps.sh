#!/usr/bin/env bash
# Installs the Debian packages the build needs; does nothing when all are present.
set -euo pipefail
# The Python package needs pybind11, the Python headers and numpy; its tests
# pytest, tifffile and h5py (all for /usr/bin/python3). groff checks the man
# page, pkg-config the installed pkg-config file; venv, setuptools, wheel and
# build install the package the Python way (pip, a wheel) in a test. The
# format drivers read TIFF, CBF and HDF5 through libtiff, libcbf and libhdf5
# (with the bitshuffle/LZ4 and LZ4/BZip2 filter plugins of HDF5).
packages=(g++ cmake make zlib1g-dev libdeflate-dev libgtest-dev libgmock-dev libbenchmark-dev python3 gzip time
          pybind11-dev python3-dev python3-numpy python3-pytest python3-tifffile python3-h5py
          groff-base pkg-config python3-distributed python3-venv python3-setuptools python3-wheel python3-build
          libtiff-dev libcbf-dev libhdf5-dev bitshuffle hdf5-filter-plugin)
# ISA-L compresses (its igzip tool is the benchmark's yardstick); Debian builds
# it for x86-64 and arm64 only, elsewhere libdeflate compresses.
case "$(dpkg --print-architecture)" in
amd64 | arm64) packages+=(libisal-dev isal) ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
