#!/usr/bin/env bash
# What users get: `cmake --install` into a prefix (the tool, the modules, the factory
# presets, the man page and the bash completion), used from another folder; and the
# Windows bundle, unzipped and its modules checked.
# Usage: tests/cli/install_package.sh ROOT
set -uo pipefail
root="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/tallowmere-install.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export TALLOW_STATE_DIR="$work/state"
mkdir -p "$TALLOW_STATE_DIR"
passed=0; failed=0
check() {
  local what="$1"; shift
  if "$@" >"$work/check.log" 2>&1; then passed=$((passed + 1))
  else failed=$((failed + 1)); echo "FAILED: $what"; sed 's/^/  /' "$work/check.log" | head -20; fi
}

prefix="$work/prefix"
check "cmake --install" cmake --install "$root/build/native" --prefix "$prefix"
installed_files() {
  local f
  for f in bin/filterhost "lib/tallowmere/Velvet Hue-168.so" "lib/tallowmere/Grain Wreck-168.so" \
      share/man/man1/filterhost.1 share/bash-completion/completions/filterhost \
      "share/tallowmere/presets/velvet_hue/Sepia.q04" \
      "share/tallowmere/presets/grain_wreck/Dithered newsprint.q06"; do
    [ -f "$prefix/$f" ] || { echo "missing $f"; return 1; }
  done
  [ "$(ls "$prefix/share/tallowmere/presets/velvet_hue" | wc -l)" -ge 10 ] &&
    [ "$(ls "$prefix/share/tallowmere/presets/grain_wreck" | wc -l)" -ge 10 ]
}
check "installed files" installed_files

# The installed tree works from elsewhere, with nothing of the build tree.
installed_run() {
  cd "$work" || return 1
  local fh="$prefix/bin/filterhost"
  "$fh" apply --plugin "$prefix/lib/tallowmere/Velvet Hue-168.so" --in "$root/resources/samples/coffee.png" \
    --out "$work/sepia.png" --preset "$prefix/share/tallowmere/presets/velvet_hue/Sepia.q04" || return 1
  [ -s "$work/sepia.png" ] || return 1
  # A module by its product's name is found in the installed tree's lib/tallowmere.
  env -u TALLOW_PLUGIN_PATH "$fh" apply --plugin grain-wreck --in "$root/resources/samples/coffee.png" \
    --out "$work/pixels.png" --param colors=2 --quiet || return 1
  [ -s "$work/pixels.png" ] || return 1
  "$fh" --version | grep -q "^filterhost [0-9]" || return 1
  # Every factory preset is a whole settings file of its product.
  local preset
  for preset in "$prefix"/share/tallowmere/presets/*/*; do
    "$fh" preset show "$preset" >/dev/null || { echo "unreadable: $preset"; return 1; }
  done
}
check "installed filterhost from another folder" installed_run

man_page() { MANWIDTH=80 man -l "$prefix/share/man/man1/filterhost.1" | grep -q "filterhost batch"; }
check "man page renders" man_page

completion() {
  bash -c 'source "$1"; COMP_WORDS=(filterhost ap); COMP_CWORD=1; _filterhost; [ "${COMPREPLY[*]}" = apply ] || exit 1
           COMP_WORDS=(filterhost apply --depth ""); COMP_CWORD=3; _filterhost; [ "${COMPREPLY[*]}" = "8 16 32" ]' \
    _ "$prefix/share/bash-completion/completions/filterhost"
}
check "bash completion" completion

# The Windows bundle: four modules by bitness, the presets, the guide.
bundle() {
  "$root/scripts/package.sh" "$work/dist" >/dev/null || return 1
  local zip
  zip="$(ls "$work"/dist/tallowmere-filters-*-windows.zip)" || return 1
  mkdir -p "$work/unzipped" && unzip -q "$zip" -d "$work/unzipped" || return 1
  local top="$work/unzipped/$(basename "$zip" .zip)"
  local fh="$root/build/native/filterhost/filterhost" m
  for m in "plugins/64-bit/Velvet Hue-168 64bit.8bf" "plugins/64-bit/Grain Wreck-168 64bit.8bf"; do
    "$fh" info --json "$top/$m" | grep -q '"machine": "x86-64"' || { echo "not x86-64: $m"; return 1; }
  done
  for m in "plugins/32-bit/Velvet Hue-168 32bit.8bf" "plugins/32-bit/GrainWreck-168 32bit.8bf"; do
    "$fh" info --json "$top/$m" | grep -q '"machine": "i386"' || { echo "not i386: $m"; return 1; }
  done
  grep -q "Filter > Tallowmere > Velvet Hue" "$top/INSTALL.txt" &&
    [ "$(ls "$top/presets/velvet_hue" | wc -l)" -ge 10 ] &&
    [ "$(ls "$top/presets/grain_wreck" | wc -l)" -ge 10 ]
}
check "Windows bundle" bundle

echo "install and package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
