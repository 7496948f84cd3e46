#!/usr/bin/env bash
# The command-line tool as a user meets it: help, exit codes that tell a usage error from
# bad input from a cancel, clear messages, and the recorded action in --json.
# Usage: tests/cli/cli_behaviour.sh ROOT
set -uo pipefail
root="$1"
fh="$root/build/native/filterhost/filterhost"
vh="$root/build/native/modules/Velvet Hue-168.so"
gw="$root/build/native/modules/Grain Wreck-168.so"
sample="$root/resources/samples/coffee.png"
work="$(mktemp -d /tmp/tallowmere-cli.XXXXXX)"
# The modules keep their cached settings and dots in a scratch folder, not the real one.
export TMPDIR="$work" TALLOW_STATE_DIR="$work"
trap 'rm -rf "$work"' EXIT

passed=0; failed=0
# expect STATUS "TEXT IN OUTPUT" command...
expect() {
  local status="$1" text="$2"; shift 2
  local output
  output="$("$@" 2>&1)"
  local got=$?
  if [ "$got" -eq "$status" ] && { [ -z "$text" ] || grep -qF -- "$text" <<<"$output"; }; then
    passed=$((passed + 1))
  else
    echo "FAILED: $* -> exit $got (wanted $status), output:"
    echo "$output" | head -5
    failed=$((failed + 1))
  fi
}

expect 0 "usage: filterhost" "$fh" --help
expect 0 "--param NAME=VALUE" "$fh" apply --help
expect 0 "coarseness 0..100 (0)" "$fh" apply --help
expect 2 "unknown" "$fh" frobnicate
expect 2 "no --plugin" "$fh" apply --in "$sample" --out "$work/x.png"
expect 2 "--depth" "$fh" apply --plugin "$vh" --in "$sample" --out "$work/x.png" --depth 12
expect 1 "no such file" "$fh" apply --plugin "$vh" --in "$work/missing.png" --out "$work/x.png"
expect 2 "unknown parameter 'bogus'" "$fh" apply --plugin "$vh" --in "$sample" --out "$work/x.png" --param bogus=1
expect 2 "hue must be between 0 and 100, not 101" "$fh" apply --plugin "$vh" --in "$sample" --out "$work/x.png" --param hue=101
expect 2 "radius must be between 0 and 100, not -1" "$fh" apply --plugin "$gw" --in "$sample" --out "$work/x.png" --param radius=-1
expect 2 "is not a value of colors" "$fh" apply --plugin "$gw" --in "$sample" --out "$work/x.png" --param colors=9
expect 2 "glue" "$fh" apply --plugin "$vh" --in "$sample" --out "$work/x.png" --glue 70
# --version, --opt=value, refusals before any filtering, what info and --json say.
expect 0 "filterhost 1." "$fh" --version
expect 0 "filterhost 1." "$fh" version
expect 0 '"format": "ELF64"' "$fh" info --json "$vh"
expect 0 '"name": "spare"' "$fh" apply --plugin "$vh" --in "$sample" --out "$work/eq.png" --json --no-progress
expect 0 "" "$fh" apply --plugin="$vh" --in="$sample" --out="$work/eq.png" --param=hue=80 --quiet
expect 2 "--depth 32 cannot be written to PNG" "$fh" apply --plugin "$vh" --in "$sample" --out "$work/d32.png" --depth 32
expect 2 "--depth 32 cannot be written to JPEG" "$fh" apply --plugin "$vh" --in "$sample" --out - --format jpg --depth 32
rm -f "$work/eq.png"
# A product's name finds its module: in the build tree, or first in TALLOW_PLUGIN_PATH.
expect 0 "" "$fh" apply --plugin velvet-hue --in "$sample" --out "$work/named.png" --quiet
mkdir -p "$work/plugins"; cp "$gw" "$work/plugins/Velvet Hue-999.so"
expect 0 '"key": "GWky"' env TALLOW_PLUGIN_PATH="$work/nothing:$work/plugins" "$fh" apply --plugin "Velvet Hue" --in "$sample" --out "$work/named.png" --json --quiet
expect 1 "no module named 'velvet'" "$fh" apply --plugin velvet --in "$sample" --out "$work/named.png"
rm -rf "$work/plugins" "$work/named.png"
# A usage error is one line naming the problem and one hint, not the whole help.
usage_text="$("$fh" apply --plugin "$vh" --in "$sample" --out "$work/x.png" --param hue=101 2>&1)"
if [ "$(wc -l <<<"$usage_text")" -eq 2 ] && [ "$(tail -1 <<<"$usage_text")" = "try 'filterhost apply --help'" ]; then
  passed=$((passed + 1))
else
  echo "FAILED: a usage error prints its line and the hint only:"; echo "$usage_text" | head -5
  failed=$((failed + 1))
fi
printf 'not an image' >"$work/text.png"
expect 1 "" "$fh" apply --plugin "$vh" --in "$work/text.png" --out "$work/x.png"
expect 1 "" "$fh" info "$work/text.png"
expect 1 "" "$fh" info "$sample"
[ -e "$work/x.png" ] && { echo "FAILED: a failed run left $work/x.png"; failed=$((failed + 1)); }

# Pipes and folders are refused at once instead of blocking for a writer; options that
# name one file are given once; `about` loads only what reads as a filter plug-in.
mkfifo "$work/pipe.png" "$work/pipe.so"
expect 1 "not a regular file" timeout 10 "$fh" apply --plugin "$vh" --in "$work/pipe.png" --out "$work/x.png"
expect 1 "not a regular file" timeout 10 "$fh" info "$work/pipe.so"
expect 1 "not a regular file" timeout 10 "$fh" apply --plugin "$work/pipe.so" --in "$sample" --out "$work/x.png"
expect 1 "not a regular file" "$fh" apply --plugin "$vh" --in "$work" --out "$work/x.png"
expect 1 "not a regular file" timeout 10 "$fh" preset show "$work/pipe.png"
expect 1 "not a regular file" timeout 10 "$fh" preset thumbnail "$work/pipe.png" "$work/t.png"
expect 1 "not a regular file" timeout 10 "$fh" apply --plugin "$vh" --in "$sample" --out "$work/x.png" --preset "$work/pipe.png"
expect 1 "cannot open $work/missing.q04: No such file" "$fh" preset show "$work/missing.q04"
expect 2 "cannot start or end with a blank or tab" "$fh" apply --plugin "$vh" --in "$sample" --out " $work/x.psd"
expect 2 "cannot start or end with a blank or tab" "$fh" apply --plugin "$vh" --in "$sample" --out "	$work/x.psd"
expect 2 "--in given twice" "$fh" apply --plugin "$vh" --in "$sample" --in "$sample" --out "$work/x.png"
expect 2 "--out given twice" "$fh" apply --plugin "$vh" --in "$sample" --out "$work/x.png" --out "$work/y.png"
expect 1 "no .pipl section" "$fh" about "$(ls /lib/x86_64-linux-gnu/libz.so.1* | head -1)"


# "-" reads the image from standard input, here a pipe, whatever its format: the same
# output as from the file. Empty input and two readers of standard input are refused.
expect 0 "" "$fh" convert "$sample" "$work/piped.pam"
expect 0 "" "$fh" convert "$sample" "$work/piped.tif"
expect 0 "" "$fh" convert "$sample" "$work/piped.pfm" --depth 32
for input in "$sample" "$work/piped.pam" "$work/piped.tif" "$work/piped.pfm"; do
  expect 0 "" "$fh" apply --plugin "$gw" --in "$input" --out "$work/from_file.tif" --param radius=40
  expect 0 "" "$fh" apply --plugin "$gw" --in - --out "$work/from_pipe.tif" --param radius=40 \
    < <(cat "$input")
  if cmp -s "$work/from_file.tif" "$work/from_pipe.tif"; then passed=$((passed + 1)); else
    echo "FAILED: apply --in - < $input differs from --in $input"; failed=$((failed + 1)); fi
done
expect 0 "" "$fh" convert - "$work/from_pipe.png" < <(cat "$work/piped.pam")
if [ "$(/usr/bin/compare -metric AE "$sample" "$work/from_pipe.png" null: 2>&1)" != 0 ]; then
  echo "FAILED: convert - changed pixels"; failed=$((failed + 1))
else passed=$((passed + 1)); fi
expect 1 "standard input: nothing came in" "$fh" apply --plugin "$vh" --in - --out "$work/x.png" </dev/null
expect 1 "standard input: unsupported format" "$fh" convert - "$work/x.png" < <(printf 'not an image')
expect 2 "cannot both come from standard input" "$fh" apply --plugin "$vh" --in - --mask - \
  --out "$work/x.png" </dev/null
expect 1 "or - to read standard input" "$fh" convert /dev/stdin "$work/x.png" < <(cat "$sample")
[ -e "$work/x.png" ] && { echo "FAILED: a refused run left $work/x.png"; failed=$((failed + 1)); }

# A recorded action names every key; names and enumerations map both ways.
expect 0 '"label": "multiply"' "$fh" apply --plugin "$vh" --in "$sample" --out "$work/vh.png" \
  --glue multiply --param hue=40 --json
expect 0 '"value": 40' "$fh" apply --plugin "$vh" --in "$sample" --out "$work/vh.png" --param hue=40 --json
expect 0 "vibrance is recorded but not read back" "$fh" apply --plugin "$vh" --in "$sample" \
  --out "$work/vh.png" --param vibrance=70
expect 0 '"label": "greys"' "$fh" apply --plugin "$gw" --in "$sample" --out "$work/gw.png" \
  --param colors=greys --json
expect 0 '"label": "screendim"' "$fh" apply --plugin "$gw" --in "$sample" --out "$work/gw.png" --glue 62 --json
expect 0 "Tallowmere Velvet Hue" "$fh" info "$vh"
expect 0 '"scope": "Tallowmere Grain Wreck"' "$fh" info --json "$gw"

# Load and save round trips keep 8-bit pixels.
expect 0 "" "$fh" convert "$sample" "$work/copy.pam"
expect 0 "" "$fh" convert "$work/copy.pam" "$work/copy.png"
if [ "$(/usr/bin/compare -metric AE "$sample" "$work/copy.png" null: 2>&1)" != 0 ]; then
  echo "FAILED: convert changed pixels"; failed=$((failed + 1))
else passed=$((passed + 1)); fi

# Settings files, written field by field: big-endian 32-bit values.
be32() {
  local v
  for v in "$@"; do
    v=$(( v & 0xffffffff ))
    printf "\\$(printf %03o $((v >> 24 & 255)))\\$(printf %03o $((v >> 16 & 255)))\\$(printf %03o $((v >> 8 & 255)))\\$(printf %03o $((v & 255)))"
  done
}
# Velvet Hue 193: glue 16, spareInt1..5, gamma 70, hue 40, saturation 60, luminance 45,
# spareInt6, spare reals 1.23 -0.50 0, six spare words, spareInt7, spareInt8, no raw
# block, spareInt9, no JPEG, vibrance 30.
be32 193 16 1 2 3 4 5 70 40 60 45 6 123 -50 0 1 2 3 4 5 65535 7 8 0 9 0 30 >"$work/vh.q04"
# Grain Wreck 200: glue 9, colors 2, radius 20, coarseness 30, range 40, sharpen 50.
be32 200 9 0 0 0 2 0 20 30 40 50 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 >"$work/gw.q06"
# Velvet Hue 190: no JPEG block and no vibrance.
be32 190 1 0 0 0 0 0 55 50 50 50 0 0 0 0 0 0 0 0 0 0 0 0 0 0 >"$work/old.q04"
head -c 61 "$work/vh.q04" >"$work/cut.q04"
be32 12345 1 2 3 >"$work/unknown.q04"

expect 0 "filterhost preset show FILE" "$fh" preset --help
expect 0 "preset" "$fh" --help
expect 0 "Velvet Hue settings, format version 193" "$fh" preset show "$work/vh.q04"
expect 0 "glue            16 (luminance)" "$fh" preset show "$work/vh.q04"
expect 0 "saturation      60" "$fh" preset show "$work/vh.q04"
expect 0 "spareReal2      -0.50" "$fh" preset show "$work/vh.q04"
expect 0 "spareWords      1, 2, 3, 4, 5, 65535" "$fh" preset show "$work/vh.q04"
expect 0 "vibrance        30" "$fh" preset show "$work/vh.q04"
expect 0 '"spareReal1": 1.23' "$fh" preset show --json "$work/vh.q04"
expect 0 '"thumbnail": {"kind": 0}' "$fh" preset show --json "$work/vh.q04"
expect 0 '"colors": "8 colors"' "$fh" preset show "$work/gw.q06" --json
expect 0 "coarseness      30" "$fh" preset show "$work/gw.q06"
expect 0 "no JPEG block in this version" "$fh" preset show "$work/old.q04"
expect 1 "ends before its last field" "$fh" preset show "$work/cut.q04"
expect 1 "unknown format version 12345" "$fh" preset show "$work/unknown.q04"
expect 1 "cannot open" "$fh" preset show "$work/missing.q04"
expect 2 "needs show or thumbnail" "$fh" preset
expect 1 "has no JPEG thumbnail" "$fh" preset thumbnail "$work/vh.q04" "$work/t.png"

# A preset reaches the plug-in as a replayed action; --param and --glue win over it.
expect 0 '"name": "saturation", "type": "integer", "value": 60' "$fh" apply --plugin "$vh" \
  --in "$sample" --out "$work/p.png" --preset "$work/vh.q04" --json
expect 0 '"label": "luminance"' "$fh" apply --plugin "$vh" --in "$sample" --out "$work/p.png" \
  --preset "$work/vh.q04" --json
expect 0 '"name": "hue", "type": "integer", "value": 10' "$fh" apply --plugin "$vh" \
  --in "$sample" --out "$work/p.png" --preset "$work/vh.q04" --param hue=10 --json
expect 0 '"label": "normal"' "$fh" apply --plugin "$vh" --in "$sample" --out "$work/p.png" \
  --preset "$work/vh.q04" --glue 1 --json
expect 0 "the preset's vibrance is recorded but not read back" "$fh" apply --plugin "$vh" \
  --in "$sample" --out "$work/p.png" --preset "$work/vh.q04"
expect 0 '"name": "gamma", "type": "integer", "value": 55' "$fh" apply --plugin "$vh" \
  --in "$sample" --out "$work/p.png" --preset "$work/old.q04" --json
expect 0 '"label": "8 colors"' "$fh" apply --plugin "$gw" --in "$sample" --out "$work/p.png" \
  --preset "$work/gw.q06" --json
expect 1 "is a Grain Wreck settings file, but the module is Velvet Hue" "$fh" apply \
  --plugin "$vh" --in "$sample" --out "$work/p.png" --preset "$work/gw.q06"
expect 1 "ends before its last field" "$fh" apply --plugin "$vh" --in "$sample" \
  --out "$work/p.png" --preset "$work/cut.q04"

# The thumbnail comes out as the picture that went in, up to JPEG decoding differences.
{
  /usr/bin/convert -size 128x128 gradient:orange-navy -quality 80 "$work/thumb.jpg"
  length=$(stat -c %s "$work/thumb.jpg")
  { be32 193 1 0 0 0 0 0 50 50 50 50 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1 128 128 "$length"
    cat "$work/thumb.jpg"; be32 0; } >"$work/thumb.q04"
  expect 0 "JPEG, 128 x 128, $length bytes" "$fh" preset show "$work/thumb.q04"
  expect 0 "" "$fh" preset thumbnail "$work/thumb.q04" "$work/thumb.png"
  if [ "$(/usr/bin/compare -metric AE -fuzz 3% "$work/thumb.jpg" "$work/thumb.png" null: 2>&1)" != 0 ]; then
    echo "FAILED: the extracted thumbnail differs from the JPEG in the file"; failed=$((failed + 1))
  else passed=$((passed + 1)); fi
}

# A TIFF stored from another corner comes out as it is meant to be seen, the way
# ImageMagick's -auto-orient shows it; further pages are named, not dropped silently.
/usr/bin/convert -size 3x2 xc:red -fill blue -draw 'point 0,0' -depth 8 "$work/corner.png"
for orientation in top-left top-right bottom-right bottom-left left-top right-top right-bottom left-bottom; do
  /usr/bin/convert "$work/corner.png" -type TrueColor -orient "$orientation" "$work/turned.tif"
  /usr/bin/convert "$work/turned.tif" -auto-orient "$work/turned-reference.pam"
  if "$fh" convert "$work/turned.tif" "$work/turned.pam" 2>/dev/null &&
     [ "$(/usr/bin/compare -metric AE "$work/turned.pam" "$work/turned-reference.pam" null: 2>&1)" = 0 ]; then
    passed=$((passed + 1))
  else
    echo "FAILED: TIFF orientation $orientation"; failed=$((failed + 1))
  fi
done
/usr/bin/convert "$work/corner.png" "$work/corner.png" -type TrueColor "$work/pages.tif"
expect 0 "the TIFF holds 2 pages; only the first was read" "$fh" convert "$work/pages.tif" "$work/pages.png"

# A TIFF goes out compressed the way the input TIFF was (other compressions and other
# formats give deflate) unless --compress says otherwise; --uncompressed is --compress
# none. The inputs come from libtiff's own tiffcp; convert keeps every pixel.
expect 0 "" "$fh" convert "$sample" "$work/source.pam"
expect 0 "" "$fh" convert "$sample" "$work/source.tif"
for scheme in none zip lzw packbits; do tiffcp -c "$scheme" "$work/source.tif" "$work/in-$scheme.tif"; done
cp "$sample" "$work/in-png.png"
stored_compression() { tiffinfo "$1" 2>/dev/null | sed -n 's/^ *Compression Scheme: //p'; }
# command  input          written        options
while read -r command input written options; do
  rm -f "$work/out.tif" "$work/out.pam"
  if [ "$command" = convert ]; then
    run=("$fh" convert "$work/in-$input" "$work/out.tif")
  else
    run=("$fh" apply --plugin "$vh" --in "$work/in-$input" --out "$work/out.tif")
  fi
  # shellcheck disable=SC2206  # the options are words
  run+=($options)
  "${run[@]}" >/dev/null 2>&1
  status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAILED: ${run[*]} -> exit $status"; failed=$((failed + 1))
  elif [ "$(stored_compression "$work/out.tif")" != "$written" ]; then
    echo "FAILED: ${run[*]} wrote $(stored_compression "$work/out.tif"), not $written"
    failed=$((failed + 1))
  elif [ "$command" = convert ] && ! { "$fh" convert "$work/out.tif" "$work/out.pam" &&
                                       cmp -s "$work/out.pam" "$work/source.pam"; }; then
    echo "FAILED: ${run[*]} changed pixels"; failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
done <<'TABLE'
convert  none.tif      None
convert  zip.tif       AdobeDeflate
convert  lzw.tif       LZW
convert  packbits.tif  AdobeDeflate
convert  png.png       AdobeDeflate
convert  none.tif      LZW           --compress lzw
convert  zip.tif       None          --compress none
convert  lzw.tif       AdobeDeflate  --compress Deflate
convert  lzw.tif       None          --uncompressed
convert  png.png       None          --compress none
apply    lzw.tif       LZW
apply    none.tif      None
apply    none.tif      AdobeDeflate  --compress deflate
apply    zip.tif       None          --uncompressed
TABLE
expect 2 "--compress must be none, deflate or lzw, not 'zip'" "$fh" convert "$sample" \
  "$work/x.tif" --compress zip
expect 2 "--compress must be none, deflate or lzw, not 'jpeg'" "$fh" apply --plugin "$vh" \
  --in "$sample" --out "$work/x.tif" --compress jpeg
expect 2 "--compress needs none, deflate or lzw" "$fh" convert "$sample" "$work/x.tif" --compress
expect 0 "--compress C" "$fh" convert --help
expect 0 "--compress C" "$fh" apply --help
[ -e "$work/x.tif" ] && { echo "FAILED: a refused run left $work/x.tif"; failed=$((failed + 1)); }

# A picture too large for the memory is refused before anything is filtered, unless forced.
expect 1 "use --force to try anyway" env FILTERHOST_AVAILABLE_MEMORY=1000000 "$fh" apply \
  --plugin "$gw" --in "$sample" --out "$work/big.png"
expect 0 "" env FILTERHOST_AVAILABLE_MEMORY=1000000 "$fh" apply --plugin "$gw" --in "$sample" \
  --out "$work/big.png" --force

# A settings file with fields outside their ranges (a damaged cache, another tool's
# file): every path that reads settings takes such a field's default, and the glue is
# recorded by its name. The cached settings of `apply --last`, `apply --preset` and
# the dialog's Open, from the same bytes.
damaged="$work/damaged-state"
mkdir -p "$damaged"
TALLOW_STATE_DIR="$damaged" "$fh" apply --plugin "$vh" --in "$sample" --out "$work/y.png" \
  --param hue=30 >/dev/null 2>&1
python3 - "$damaged/Velvet Hue cached settings D" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
for offset, value in ((4, 70), (28, 500), (32, -7), (36, 2**31 - 1), (40, -2**31)):
    data[offset:offset + 4] = struct.pack('>i', value)
open(sys.argv[1], 'wb').write(data)
PY
cp "$damaged/Velvet Hue cached settings D" "$work/damaged.q04"
printf 'file %s\nclick load\nok\n' "$work/damaged.q04" >"$work/load-damaged.txt"
expect 0 "holds luminance -2147483648, outside 0..100; it takes its default 50" "$fh" apply \
  --plugin "$vh" --in "$sample" --out "$work/y.png" --preset "$work/damaged.q04"
defaults_taken() {
  python3 -c '
import json, sys
r = json.load(sys.stdin)
if "recorded" in r:
    got = {i["name"]: i.get("label", i["value"]) for i in r["recorded"] if i["name"]}
    want = {"glue": "normal", "gamma": 50, "hue": 50, "saturation": 50, "luminance": 50}
else:
    got, want = r["settings"], {"glue": 1, "gamma": 50, "hue": 50, "saturation": 50, "luminance": 50}
bad = {k: got.get(k) for k in want if got.get(k) != want[k]}
sys.exit("not the defaults: %s" % bad if bad else 0)'
}
for how in last preset dialog; do
  case $how in
    last) cmd=(apply --last) ;;
    preset) cmd=(apply --preset "$work/damaged.q04") ;;
    dialog) cmd=(dialog --script "$work/load-damaged.txt") ;;
  esac
  if TALLOW_STATE_DIR="$damaged" "$fh" "${cmd[@]}" --plugin "$vh" --in "$sample" \
       --out "$work/y.png" --json 2>/dev/null | defaults_taken; then passed=$((passed + 1)); else
    echo "FAILED: out-of-range settings through $how"; failed=$((failed + 1)); fi
done

# A read-only output is refused with the reason unless forced, and stays read-only when
# replaced; a symbolic link stays a link and the file it names is replaced; a replaced
# file keeps its mode. The same for the module's PSD export and the dialog's Save.
mkdir -p "$work/modes"
for out in ro.png ro.psd; do
  cp "$sample" "$work/modes/$out"; chmod 444 "$work/modes/$out"
  ln -s "$out" "$work/modes/link-$out"
  for target in "$out" "link-$out"; do
    expect 1 "read-only; --force replaces it" "$fh" apply --plugin "$vh" --in "$sample" \
      --out "$work/modes/$target" --param hue=10
  done
  expect 0 "" cmp "$sample" "$work/modes/$out"
  expect 0 "" "$fh" apply --plugin "$vh" --in "$sample" --out "$work/modes/link-$out" --force
  expect 1 "" cmp -s "$sample" "$work/modes/$out"
  expect 0 "444 regular file" stat -c '%a %F' "$work/modes/$out"
  expect 0 "symbolic link" stat -c '%F' "$work/modes/link-$out"
done
cp "$sample" "$work/modes/shared.png"; chmod 640 "$work/modes/shared.png"
expect 0 "" "$fh" apply --plugin "$vh" --in "$sample" --out "$work/modes/shared.png"
expect 0 "640" stat -c '%a' "$work/modes/shared.png"
printf 'x' >"$work/modes/kept.q04"; chmod 444 "$work/modes/kept.q04"
printf 'file %s\nclick save\nok\n' "$work/modes/kept.q04" >"$work/save-ro.txt"
expect 0 "the file is read-only" "$fh" dialog --plugin "$vh" --in "$sample" --out "$work/y.png" \
  --script "$work/save-ro.txt" --json
expect 0 "" test "$(cat "$work/modes/kept.q04")" = x

echo "cli: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
