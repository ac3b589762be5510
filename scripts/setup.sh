#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need.
# As root it installs what is missing with apt-get; otherwise it prints the
# exact command to run and fails.
set -euo pipefail
PACKAGES=(cmake ninja-build g++ make pkg-config googletest libgtest-dev libgmock-dev
  libbenchmark-dev nlohmann-json3-dev imagemagick clang libclang-rt-14-dev
  xvfb xauth xdotool libgtk-3-dev libosmesa6-dev libfreetype-dev fonts-dejavu-core libpng-dev
  valgrind)
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Debian's imagemagick may be shadowed by a stand-in; the real one lives in /usr/bin.
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
cmd="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "These packages are missing: ${missing[*]}" >&2
  echo "Run as root:  apt-get update && $cmd" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
$cmd
