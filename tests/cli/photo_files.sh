#!/usr/bin/env bash
# Photos through the command-line tool, checked by independent readers (exiftool and
# ImageMagick): JPEG quality, orientation applied on load, and the metadata of a camera
# picture kept across PNG, TIFF and JPEG in every combination, or dropped with --strip.
# Usage: tests/cli/photo_files.sh ROOT
set -uo pipefail
root="$1"
fh="$root/build/native/filterhost/filterhost"
vh="$root/build/native/modules/Velvet Hue-168.so"
sample="$root/resources/samples/coffee.png"
work="$(mktemp -d /tmp/tallowmere-photo.XXXXXX)"
export TMPDIR="$work"
trap 'rm -rf "$work"' EXIT
convert=/usr/bin/convert
identify=/usr/bin/identify

passed=0; failed=0
# check "WHAT" "WANTED" "GOT"
check() {
  if [ "$2" = "$3" ]; then
    passed=$((passed + 1))
  else
    echo "FAILED: $1: wanted '$2', got '$3'"
    failed=$((failed + 1))
  fi
}
run() {
  if ! "$@" 2>"$work/stderr"; then
    echo "FAILED: $* ($(cat "$work/stderr"))"
    failed=$((failed + 1))
  fi
}
exif() { exiftool -s -s -s "-$1" "$2"; }

# A small ICC profile with a description a reader can show.
python3 - "$work/test.icc" <<'EOF'
import struct, sys
text = b"Tallow test profile\0"
desc = b"desc" + bytes(4) + struct.pack(">I", len(text)) + text + bytes(4 + 4 + 2 + 1 + 67)
cprt = b"text" + bytes(4) + b"No copyright, test data\0"
tags, table, data, offset = [(b"desc", desc), (b"cprt", cprt)], b"", b"", 128 + 4 + 24
for sig, body in tags:
    data += bytes(-(offset + len(data)) % 4)
    table += sig + struct.pack(">II", offset + len(data), len(body))
    data += body
size = offset + len(data)
header = (struct.pack(">I", size) + b"none" + bytes([2, 0x10, 0, 0]) + b"mntrRGB XYZ " +
          struct.pack(">6H", 2026, 1, 1, 0, 0, 0) + b"acspAPPL" + bytes(24) +
          struct.pack(">3i", 63190, 65536, 54061) + bytes(48))
open(sys.argv[1], "wb").write(header + struct.pack(">I", len(tags)) + table + data)
EOF

# A camera's picture: stored turned (orientation 6: turn right to view), 300 ppi, with
# make, date, GPS, XMP creator, IPTC keywords and city, the profile, and a thumbnail.
$convert "$sample" -rotate -90 -quality 83 -density 300 -units PixelsPerInch "$work/camera.jpg"
$convert "$sample" -resize 160x "$work/thumbnail.jpg"
exiftool -q -q -overwrite_original -Make=Tallowcam -Model=TC-1 "-DateTimeOriginal=2026:05:04 10:11:12" \
  -GPSLatitude=48.5 -GPSLatitudeRef=N -XMP-dc:Creator="Ada Photographer" -IPTC:Keywords=coffee \
  -IPTC:City=Tuebingen -Orientation#=6 "-ICC_Profile<=$work/test.icc" "-ThumbnailImage<=$work/thumbnail.jpg" \
  "$work/camera.jpg"
check "test picture is stored turned" "400x600 6" "$(exif ImageSize "$work/camera.jpg") $(exif Orientation# "$work/camera.jpg")"

# What each output must say, whatever the chain of formats it came through. One
# exiftool call per file ("-" for a missing tag): it takes a fifth of a second to start.
expect_kept() {
  local file="$1"
  local tags
  mapfile -t tags < <(exiftool -s -s -s -f -ImageSize -Orientation# -Make -Model -DateTimeOriginal \
    -GPSLatitude -XMP:Creator -IPTC:Keywords -IPTC:City -ProfileDescription -ThumbnailImage "$file")
  check "$file: size upright, orientation" "600x400 1" "${tags[0]} ${tags[1]}"
  check "$file: camera, date" "Tallowcam TC-1 2026:05:04 10:11:12" "${tags[2]} ${tags[3]} ${tags[4]}"
  check "$file: GPS" "48 deg 30' 0.00\" N" "${tags[5]}"
  check "$file: XMP, IPTC" "Ada Photographer coffee Tuebingen" "${tags[6]} ${tags[7]} ${tags[8]}"
  check "$file: ICC" "Tallow test profile" "${tags[9]}"
  check "$file: no stale thumbnail" "-" "${tags[10]}"
  check "$file: ImageMagick's view" "600x400 300x300 TopLeft" \
    "$($identify -format '%wx%h %xx%y %[orientation]' "$file")"
  case "$file" in
    *.png) ;;  # ImageMagick lists no XMP profile for PNG; exiftool read it above
    *) check "$file: ImageMagick finds the profiles" "3" \
      "$($identify -verbose "$file" | grep -cE '^ +Profile-(icc|iptc|xmp):')" ;;
  esac
}

run "$fh" apply --plugin "$vh" --in "$work/camera.jpg" --out "$work/filtered.jpg" --param hue=30 --no-progress
expect_kept "$work/filtered.jpg"
check "JPEG keeps the input's quality" "83" "$($identify -format %Q "$work/filtered.jpg")"
run "$fh" apply --plugin "$vh" --in "$work/camera.jpg" --out "$work/q.jpg" --quality 40 --no-progress
check "--quality" "40" "$($identify -format %Q "$work/q.jpg")"
run "$fh" convert "$sample" "$work/from_png.jpg"
check "JPEG from a PNG" "92" "$($identify -format %Q "$work/from_png.jpg")"

# Every format to every format, two steps: JPEG -> A -> B.
for a in png tif jpg; do
  run "$fh" convert "$work/camera.jpg" "$work/step.$a"
  for b in png tif jpg; do
    run "$fh" convert "$work/step.$a" "$work/$a-to-$b.$b"
    expect_kept "$work/$a-to-$b.$b"
  done
done

# --strip keeps none of it; the picture stays upright.
for b in png tif jpg; do
  run "$fh" apply --plugin "$vh" --in "$work/camera.jpg" --out "$work/stripped.$b" --strip --no-progress
  check "stripped $b" "600x400 - - - -" "$(exiftool -s -s -s -f -ImageSize -Make -XMP:Creator -IPTC:Keywords \
    -ProfileDescription "$work/stripped.$b" | tr '\n' ' ' | sed 's/ $//')"
done

# Orientation on load for each of the eight values, in JPEG and PNG: a picture whose
# left half is red and right half blue, stored so that each orientation shows it that
# way; the filtered result must show red at the left.
$convert -size 40x20 xc:red -size 40x20 xc:blue +append "$work/seen.png"
stored_for() {  # how a camera stores the seen picture for orientation $1
  case "$1" in
    1) echo "" ;; 2) echo "-flop" ;; 3) echo "-rotate 180" ;; 4) echo "-flip" ;;
    5) echo "-transpose" ;; 6) echo "-rotate -90" ;; 7) echo "-transverse" ;; 8) echo "-rotate 90" ;;
  esac
}
for o in 1 2 3 4 5 6 7 8; do
  for ext in jpg png; do
    # shellcheck disable=SC2046
    $convert "$work/seen.png" $(stored_for $o) -quality 95 "$work/stored$o.$ext"
    exiftool -q -q -overwrite_original "-Orientation#=$o" "$work/stored$o.$ext"
    run "$fh" convert "$work/stored$o.$ext" "$work/upright$o.png"
    check "orientation $o ($ext)" "80x20 red blue 1" "$($identify -format '%wx%h %[pixel:p{5,10}] %[pixel:p{75,10}]' "$work/upright$o.png" | sed 's/srgb(2[45][0-9],[0-9],[0-9])/red/; s/srgb([0-9],[0-9],2[45][0-9])/blue/g') $(exif Orientation# "$work/upright$o.png" | sed 's/^$/1/')"
  done
done

# Pipelines both ways: standard input to standard output in each format, metadata too.
for fmt in png jpg tif pam; do
  "$fh" apply --plugin "$vh" --in - --out - --format $fmt --param hue=30 <"$work/camera.jpg" \
    >"$work/piped.$fmt" 2>"$work/stderr"
  check "--out - --format $fmt" "0 600x400" "$? $($identify -format '%wx%h' "$work/piped.$fmt")"
done
check "piped JPEG keeps the camera" "Tallowcam" "$(exif Make "$work/piped.jpg")"
cmp -s "$work/piped.jpg" "$work/filtered.jpg"
check "piped JPEG is the file's bytes" "0" "$?"
"$fh" apply --plugin "$vh" --in "$work/camera.jpg" --out - >/dev/null 2>"$work/stderr"
check "--out - without --format" "2 1" "$? $(grep -c -- '--out - needs --format' "$work/stderr")"

# A damaged EXIF block costs the metadata, not the picture.
cp "$work/camera.jpg" "$work/bad_exif.jpg"
python3 - "$work/bad_exif.jpg" <<'EOF'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.find(b"Exif\0\0")
data[at + 6:at + 14] = b"XX\0\0\xff\xff\xff\xff"  # a byte order no TIFF has
open(sys.argv[1], "wb").write(data)
EOF
"$fh" convert "$work/bad_exif.jpg" "$work/bad_exif.png" 2>"$work/stderr"
check "damaged EXIF: converted" "0" "$?"
check "damaged EXIF: said so" "1" "$(grep -c 'metadata could not be read' "$work/stderr")"

echo "photo files: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
