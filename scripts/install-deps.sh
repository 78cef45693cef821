#!/usr/bin/env bash
# Installs what the project needs on Debian 12: the apt packages listed in .ci/packages/*.apt and the
# npm packages of tests/readers (independent .msg readers used by the tests), then starts each of
# those readers once (scripts/check-readers.sh). Run as root or with sudo available.
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
mapfile -t pkgs < <(cat .ci/packages/*.apt | grep -v -E "^\s*(#|$)" | sort -u)
# A package of the 32-bit architecture (NAME:i386, for the -m32 builds) needs that architecture
# known to dpkg before the package lists are read.
if printf '%s\n' "${pkgs[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${pkgs[@]}"
# Debian's npm conflicts with a nodejs build that carries its own npm, so it is asked for only
# when no npm is there yet.
if [ -f tests/readers/package.json ] && ! command -v npm >/dev/null; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends npm
fi
if [ -f tests/readers/package.json ] && command -v npm >/dev/null; then
  (cd tests/readers && if [ -f package-lock.json ]; then npm ci --no-audit --no-fund; else npm install --no-audit --no-fund; fi)
fi
# A package can be installed and still not start (a dependency that is only recommended, a
# module npm left out): start every reader once and name the first one that cannot.
scripts/check-readers.sh
