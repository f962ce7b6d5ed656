#!/usr/bin/env bash
# Installs, with apt, whatever viva's build and tests need and the machine lacks.
# Usage: scripts/install-deps.sh [--window] [--tests] [--bench] [--fuzz] [--windows] [--package]
#   --tests    the tests' judges and tools (exiftool, exiv2, libheif's heif-info and heif-convert), and the FAT, exFAT and NTFS drivers through FUSE that
#              the tests mount memory-card images with
#   --windows  the cross build for Windows and its tests: mingw-w64, GoogleTest's sources, wine
#              with its own fonts (the window's tests draw text), zip for the Windows zip, and CLDR's table of Windows time zones with the tz
#              database's links, from which the Windows build's zone names are generated
#   --bench    Google Benchmark, and Chromium with ChromeDriver for the map page's benchmark
#   --package  the Debian package: dpkg-dev (dpkg-shlibdeps), help2man (the man page), file,
#              lintian (Debian's checks of the package)
# Then the npm packages of package.json at the versions of package-lock.json (npm ci into
# node_modules), from which the build makes its data files; again only when the lock has changed.
set -euo pipefail
packages=(cmake g++ make pkg-config libexpat1-dev libmd-dev libzip-dev rapidjson-dev libjs-leaflet
          libhowardhinnant-date-dev tzdata libgeonames-common iso-codes libxxhash-dev)
for arg in "$@"; do
  case "$arg" in
    --window) packages+=(qt6-base-dev qt6-translations-l10n fonts-noto-cjk) ;;
    --tests) packages+=(googletest libgtest-dev zlib1g-dev libimage-exiftool-perl exiv2 qt6-base-dev qt6-translations-l10n xvfb xauth fonts-noto-cjk gpsbabel chromium libheif-examples
             dosfstools fusefat exfatprogs exfat-fuse ntfs-3g) ;;
    --bench) packages+=(libbenchmark-dev chromium chromium-driver python3) ;;
    --fuzz) packages+=(clang libclang-rt-14-dev ninja-build python3) ;;
    --windows) packages+=(g++-mingw-w64-x86-64-posix mingw-w64-tools googletest wine wine64 fonts-wine zip unzip tzdata unicode-cldr-core) ;;
    --package) packages+=(dpkg-dev help2man file lintian qt6-base-dev qt6-translations-l10n fonts-noto-cjk) ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node.js and npm: Debian's, unless the machine has them already (a newer Node.js from elsewhere
# brings its own npm, which Debian's npm package would conflict with).
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi
cd "$(dirname "$0")/.."
if ! cmp -s package-lock.json node_modules/.viva-package-lock.json; then
  echo "installing the npm packages of package-lock.json"
  npm ci --no-audit --no-fund --ignore-scripts
  cp package-lock.json node_modules/.viva-package-lock.json
fi
