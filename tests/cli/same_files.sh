#!/usr/bin/env bash
# The same filter settings give byte-identical output files from the Linux build and
# from the Windows builds under Wine: filterhost apply on the sample photograph with
# each product, at 8, 16 and 32 bits, compared with cmp. Where two files differ,
# compare_images (tests/support) tells the first differing pixel with both values.
# Usage: tests/cli/same_files.sh ROOT WINE_LOADER BUILD(win32|win64)
set -euo pipefail
root="$1"; loader="$2"; build="$3"
bits=${build#win}
native="$root/build/native/filterhost/filterhost"
compare="$root/build/native/tests/support/compare_images"
windows="$root/build/$build/filterhost/filterhost.exe"
sample="$root/resources/samples/coffee.png"
work="$(mktemp -d /tmp/tallowmere-same.XXXXXX)"
trap 'rm -rf "$work"' EXIT

vh_native="$root/build/native/modules/Velvet Hue-168.so"
vh_windows="$root/build/$build/modules/Velvet Hue-168 ${bits}bit.8bf"
gw_native="$root/build/native/modules/Grain Wreck-168.so"
if [ "$bits" = 32 ]; then
  gw_windows="$root/build/$build/modules/GrainWreck-168 32bit.8bf"
else
  gw_windows="$root/build/$build/modules/Grain Wreck-168 64bit.8bf"
fi

passed=0; failed=0
check() {
  local product="$1" name="$2"; shift 2
  local linux_module="$vh_native" windows_module="$vh_windows"
  if [ "$product" = gw ]; then linux_module="$gw_native"; windows_module="$gw_windows"; fi
  local ext=png
  [ "$name" = float ] && ext=pfm  # PNG holds no float samples
  # The Linux host keeps the input's metadata (the sample's resolution) and the Windows
  # host, the tests' host under Wine, keeps none: both drop it, so what is compared is the
  # pixels and the way each build writes the file.
  "$native" apply --no-progress --strip --plugin "$linux_module" --in "$sample" \
    --out "$work/$name-linux.$ext" "$@"
  "$loader" "$windows" apply --no-progress --strip --plugin "$windows_module" --in "$sample" \
    --out "$work/$name-$build.$ext" "$@" 2>&1 | tr -d '\r'
  if cmp -s "$work/$name-linux.$ext" "$work/$name-$build.$ext"; then
    passed=$((passed + 1))
  else
    echo "DIFFERENT: $name ($*)"
    if [ -x "$compare" ]; then
      echo "  expected: Linux, got: $build"
      "$compare" "$work/$name-linux.$ext" "$work/$name-$build.$ext" | sed 's/^/  /' || true
    else
      echo "  (no $compare to show where: build the native tests)"
    fi
    failed=$((failed + 1))
  fi
}

check vh hue --param hue=20
check vh glue --param hue=70 --param saturation=90 --param gamma=35 --glue multiply
check vh frontal --param luminance=60 --glue frontal
check vh deep --depth 16 --param hue=35 --param saturation=75 --glue color
check gw colours --param colors=2 --param coarseness=20 --param sharpen=60
check gw greys --param colors=3 --param radius=70 --glue overlay
check gw deep --depth 16 --param colors=1 --param range=80
check gw float --depth 32 --param colors=2 --param radius=40

# Settings files: the cached settings that an apply leaves behind are the same bytes from
# both builds, and each build repeats the other's (apply --last reads them back).
settings_file() {
  local product="$1" name="$2"; shift 2
  local linux_module="$vh_native" windows_module="$vh_windows" product_name="Velvet Hue"
  if [ "$product" = gw ]; then
    linux_module="$gw_native"; windows_module="$gw_windows"; product_name="Grain Wreck"
  fi
  local cached="$product_name cached settings D"
  mkdir -p "$work/tmp-$name"
  TMPDIR="$work/tmp-$name" TALLOW_STATE_DIR="$work/tmp-$name" "$native" apply --no-progress --plugin "$linux_module" --in "$sample" \
    --out "$work/$name-linux.png" "$@"
  "$loader" "$windows" apply --no-progress --plugin "$windows_module" --in "$sample" \
    --out "$work/$name-$build.png" "$@" 2>&1 | tr -d '\r'
  local windows_cached
  windows_cached="$(find "$WINEPREFIX/drive_c" -name "$cached" -newer "$work/$name-linux.png" | head -1)"
  if [ -z "$windows_cached" ]; then
    echo "DIFFERENT: $name: the Windows build left no cached settings"; failed=$((failed + 1)); return
  fi
  if cmp "$work/tmp-$name/$cached" "$windows_cached"; then passed=$((passed + 1)); else
    echo "DIFFERENT: $name: the cached settings files differ ($*)"; failed=$((failed + 1)); fi
  # Each build reads the other's file: Linux's goes to Windows and the reverse, with the
  # values of the recorded descriptor compared.
  cp "$windows_cached" "$work/windows-written"
  cp "$work/tmp-$name/$cached" "$windows_cached"
  cp "$work/windows-written" "$work/tmp-$name/$cached"
  TMPDIR="$work/tmp-$name" TALLOW_STATE_DIR="$work/tmp-$name" "$native" apply --no-progress --plugin "$linux_module" --in "$sample" \
    --out "$work/$name-linux-last.png" --last --json >"$work/$name-linux-last.json"
  "$loader" "$windows" apply --no-progress --plugin "$windows_module" --in "$sample" \
    --out "$work/$name-$build-last.png" --last --json 2>/dev/null | tr -d '\r' >"$work/$name-$build-last.json"
  if cmp -s "$work/$name-linux-last.json" "$work/$name-$build-last.json" &&
     grep -q '"result": 0' "$work/$name-linux-last.json"; then passed=$((passed + 1)); else
    echo "DIFFERENT: $name: a file of one build reads otherwise in the other"
    diff "$work/$name-linux-last.json" "$work/$name-$build-last.json" | head -10
    failed=$((failed + 1))
  fi
}
settings_file vh vh-settings --param hue=20 --param gamma=61 --glue multiply
settings_file gw gw-settings --param colors=2 --param coarseness=20 --param sharpen=60

echo "same files ($build): $passed passed, $failed failed"
[ "$failed" -eq 0 ]
