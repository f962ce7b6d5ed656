#!/usr/bin/env bash
# Builds the Debian package of viva: the window, viva-cli, the help, the desktop entry and icon and
# viva-cli's man page, with its dependencies found by dpkg-shlibdeps. Installs what is missing first.
# Usage: scripts/package-deb.sh [BUILD_DIR]     (default build-package)
# The package lands in BUILD_DIR as viva_VERSION_ARCH.deb; install it with
#   sudo apt-get install ./BUILD_DIR/viva_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-package}
scripts/install-deps.sh --window --package
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVIVA_BUILD_WINDOW=ON -DVIVA_BUILD_TESTS=OFF \
      -DCMAKE_INSTALL_PREFIX=/usr
cmake --build "$dir" -j "$(nproc)"
rm -f "$dir"/viva_*.deb
(cd "$dir" && cpack -G DEB)
deb=$(ls "$dir"/viva_*.deb)
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
dpkg-deb --contents "$deb" | awk '{print $6}'
echo "built $deb"
