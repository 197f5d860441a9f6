#!/usr/bin/env bash
# Sets up a Debian machine for this tree and builds it: installs the Debian
# packages the build, the tests and the ARM check use (only those missing;
# apt-get through sudo when not root), then configures and builds the
# default preset.
#
#   tools/setup.sh             install what is missing, then build
#   tools/setup.sh --packages  install what is missing, nothing else (CI)
#   tools/setup.sh --list      print the package list, one a line
#   tools/setup.sh --missing   print the packages not installed, one a line
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian packages the build and the tests use (outside tools included: a
# test whose tool is missing fails). tests/tools/check_packages.py checks
# that this list covers what the CMake files and the tests look for.
packages=(
  cmake ninja-build g++ binutils pkg-config libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
  gcc-arm-none-eabi libstdc++-arm-none-eabi-newlib
  dosfstools mtools exfatprogs tmux
  g++-arm-linux-gnueabi qemu-user
  ffmpeg x264 faad sox liba52-0.7.4-dev espeak-ng lame mpg123 libpng-dev
  libx264-dev libavcodec-dev libavutil-dev python3 python3-pil edid-decode genisoimage
  libjpeg62-turbo-dev libjpeg-turbo-progs libimage-exiftool-perl exiv2
  libfreetype-dev fonts-dejavu-core imagemagick tesseract-ocr tesseract-ocr-eng clang clang-format mediainfo pigz
  util-linux lrzsz gphoto2
  tftpd-hpa tcpdump python3-scapy iputils-ping iproute2
)

missing() {
  local p
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      echo "$p"
    fi
  done
}

install_missing() {
  local todo
  mapfile -t todo < <(missing)
  if ((${#todo[@]} == 0)); then
    return 0
  fi
  echo "== installing: ${todo[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "setup: not root and no sudo; as root run: apt-get install ${todo[*]}" >&2
      return 1
    fi
    sudo=(sudo)
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${todo[@]}" </dev/null
  mapfile -t todo < <(missing)
  if ((${#todo[@]})); then
    echo "setup: still not installed: ${todo[*]}" >&2
    return 1
  fi
}

case "${1:-}" in
  --list) printf '%s\n' "${packages[@]}" ;;
  --missing) missing ;;
  --packages) install_missing ;;
  "")
    install_missing
    cmake --preset default
    cmake --build --preset default
    ;;
  *)
    echo "usage: tools/setup.sh [--packages | --list | --missing]" >&2
    exit 2
    ;;
esac
