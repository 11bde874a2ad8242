#!/usr/bin/env bash
# Installs what the project needs from Debian's packages (only the missing ones).
set -euo pipefail
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev python3 python3-numpy python3-dev pybind11-dev python3-pybind11 python3-astropy python3-matplotlib python3-pytest python3-setuptools python3-wheel python3-venv python3-pip python3-sunpy
  python3-xarray python3-netcdf4 python3-distributed python3-hypothesis
  python3-sphinx python3-numpydoc python3-myst-parser python3-sphinx-gallery flake8
  clang clang-format clang-tidy libclang-rt-14-dev libomp-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y "${missing[@]}"
fi
