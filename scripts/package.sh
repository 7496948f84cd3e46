#!/usr/bin/env bash
# Writes the Windows bundle: dist/tallowmere-filters-VERSION-windows.zip with the four
# .8bf modules (by bitness), the factory presets and the install guide. Builds the
# Windows flavours first when they are missing or out of date.
# Usage: scripts/package.sh [OUTPUT_DIR]   (default: dist/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out_dir="${1:-$root/dist}"
version="$(sed -n 's/^project(Tallowmere VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
if [ -z "$version" ]; then
  echo "package: no project version in CMakeLists.txt" >&2; exit 1
fi
"$root/scripts/build.sh" win32 win64

name="tallowmere-filters-$version-windows"
stage="$(mktemp -d "${TMPDIR:-/tmp}/tallowmere-package.XXXXXX")"
trap 'rm -rf "$stage"' EXIT
bundle="$stage/$name"
mkdir -p "$bundle/plugins/64-bit" "$bundle/plugins/32-bit" "$bundle/presets"
cp "$root/build/win64/modules/Velvet Hue-168 64bit.8bf" \
   "$root/build/win64/modules/Grain Wreck-168 64bit.8bf" "$bundle/plugins/64-bit/"
cp "$root/build/win32/modules/Velvet Hue-168 32bit.8bf" \
   "$root/build/win32/modules/GrainWreck-168 32bit.8bf" "$bundle/plugins/32-bit/"
cp -r "$root/resources/presets/velvet_hue" "$root/resources/presets/grain_wreck" "$bundle/presets/"
# Windows users open text files in editors that want CR LF.
sed 's/$/\r/' "$root/docs/install-windows.txt" >"$bundle/INSTALL.txt"
sed "s/@VERSION@/$version/" >"$bundle/VERSION.txt" <<<$'Tallowmere filters @VERSION@\r'

mkdir -p "$out_dir"
zip_path="$out_dir/$name.zip"
rm -f "$zip_path.tmp"
# Fixed times and sorted names: the same inputs give the same archive.
find "$bundle" -exec touch -h -d '2026-01-01 00:00:00' {} +
(cd "$stage" && find "$name" -print | LC_ALL=C sort | zip -q -X -D -@ "$zip_path.tmp")
mv -f "$zip_path.tmp" "$zip_path"
echo "package: $zip_path"
(cd "$stage" && find "$name" -type f | LC_ALL=C sort | sed 's/^/  /')
