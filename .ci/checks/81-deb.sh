#!/usr/bin/env bash
# The Debian package: scripts/package.sh builds olmfilter_VERSION_ARCH.deb, which declares its
# run-time dependencies and installs under /usr; unpacked into a scratch folder (dpkg-deb -x), its
# command lists the real export and its pkg-config file points into the unpacked tree.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/release.sh
version=$(sed -n 's/^project(olmfilter VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
scripts/package.sh "$scratch/build" >/dev/null
deb=$(ls "$scratch"/build/olmfilter_*.deb)
same_text "package file" "$(basename "$deb")" "olmfilter_${version}_$(dpkg --print-architecture).deb"
same_text "package version" "$(dpkg-deb -f "$deb" Version)" "$version"
depends=$(dpkg-deb -f "$deb" Depends)
for dependency in libzip4 zlib1g libstdc++6; do
  grep -q -w "$dependency" <<<"$depends" || { echo "deb: Depends lacks $dependency: $depends" >&2; exit 1; }
done
# Everything under /usr, and the licence where Debian looks for it.
if dpkg-deb -c "$deb" | awk '{print $6}' | grep -v -E '^\./(usr/.*)?$'; then
  echo "deb: the files above lie outside /usr" >&2
  exit 1
fi
dpkg-deb -x "$deb" "$scratch/root"
grep -q '^License: Apache-2.0' "$scratch/root/usr/share/doc/olmfilter/copyright"
lists_export "$scratch/root/usr/bin/olmfilter"
module=$(PKG_CONFIG_PATH=$scratch/root/usr/lib/pkgconfig pkg-config --variable=module olmfilter)
same_text "unpacked pkg-config module" "$(realpath "$module")" "$scratch/root/usr/lib/olmfilter/libolmfilter.so"
echo "deb: $(basename "$deb") (Depends: $depends) unpacked lists the real export"
