#!/usr/bin/env bash
# PSD documents from `filterhost apply --out X.psd` open in two readers written apart
# from ours and give the pixels back: ImageMagick (the composite and the layer "layer
# 1") and psd-tools, a strict reader. Both products, 8, 16 and 32 bits, with and without
# transparency, at an odd size, with partial alpha so the layer and the composite differ.
# Usage: tests/cli/psd_export.sh ROOT
#        tests/cli/psd_export.sh ROOT WINE_LOADER win64   (the Windows build's bytes)
set -euo pipefail
root="$1"
fh="$root/build/native/filterhost/filterhost"
work="$(mktemp -d /tmp/tallowmere-psd.XXXXXX)"
[ -z "${KEEP_PSD_WORK:-}" ] && trap 'rm -rf "$work"' EXIT
# the dialog's cached settings, undo files and dots stay here
export TMPDIR="$work" TALLOW_STATE_DIR="$work"
passed=0; failed=0
fail() { echo "FAILED: $*"; failed=$((failed + 1)); }

# Same documents from the Linux and the Windows build: the export test program of each
# product writes its fixed samples (pinned date) and the bytes are compared.
if [ $# -ge 3 ]; then
  loader="$2"; build="$3"
  for product in velvet_hue grain_wreck; do
    mkdir -p "$work/linux-$product" "$work/$build-$product"
    TALLOW_PSD_SAMPLES="$work/linux-$product" \
      "$root/build/native/tests/ui/test_export_psd_$product" --gtest_filter='*SampleDocuments*' >/dev/null
    TALLOW_PSD_SAMPLES="$work/$build-$product" WINEDEBUG=-all \
      "$loader" "$root/build/$build/tests/ui/test_export_psd_$product.exe" \
      --gtest_filter='*SampleDocuments*' >/dev/null 2>&1
    for f in "$work/linux-$product"/*.psd; do
      other="$work/$build-$product/$(basename "$f")"
      if cmp -s "$f" "$other"; then passed=$((passed + 1)); else fail "$(basename "$f"): Linux and $build differ"; fi
    done
  done
  echo "psd_export ($build): $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
fi

python3=/usr/bin/python3  # Debian's, which carries psd-tools
"$python3" -c 'import psd_tools, numpy' || { echo "psd_export: python3-psd-tools is missing"; exit 1; }

# 23 x 13: clear columns 0-3 and 8-9 (a light and a dark square), partial alpha,
# opaque; distinct red and blue.
convert -size 23x13 gradient:'#d02010-#1040f0' \
  \( -size 23x13 xc:black -fill 'gray(50%)' -draw 'rectangle 4,0 7,12' -draw 'rectangle 10,0 11,12' \
     -fill white -draw 'rectangle 12,0 22,12' -fill 'gray(20%)' -draw 'point 13,5' \) \
  -alpha off -compose copy_opacity -composite PNG32:"$work/alpha.png"
convert "$work/alpha.png" -alpha off PNG24:"$work/opaque.png"

check() {
  local product="$1" picture="$2" depth="$3"; shift 3
  local module="$root/build/native/modules/$product-168.so"
  local name="${product// /_}-$picture-$depth"
  local psd="$work/$name.psd" ext=png
  [ "$depth" = 32 ] && ext=pfm
  if ! "$fh" apply --no-progress --plugin "$module" --in "$work/$picture.png" --depth "$depth" \
         --out "$psd" "$@"; then
    fail "$name: apply --out .psd"; return
  fi
  # The same settings applied to the image: what the layer must hold.
  # (PFM holds no alpha: a float picture with transparency is checked by the readers only.)
  local applied="$work/$name-applied.$ext"
  if [ "$depth" = 32 ] && [ "$picture" = alpha ]; then
    applied=none
  else
    "$fh" apply --no-progress --plugin "$module" --in "$work/$picture.png" --depth "$depth" \
      --out "$applied" "$@"
  fi
  # ImageMagick: a composite and one layer called "layer 1", of the right size and depth.
  local info
  info="$(identify -format '%l|%w|%h|%z;' "$psd" 2>&1)" || { fail "$name: identify: $info"; return; }
  case "$info" in
    "|23|13|$depth;layer 1|23|13|$depth;") ;;
    *) fail "$name: identify says $info"; return ;;
  esac
  convert "$psd[0]" -alpha off -depth 8 PNG24:"$work/$name-im-composite.png" 2>/dev/null ||
    { fail "$name: convert (composite)"; return; }
  convert "$psd[1]" -depth 8 PNG32:"$work/$name-im-layer.png" 2>/dev/null ||
    { fail "$name: convert (layer)"; return; }
  if ! "$python3" - "$psd" "$work/$name-im-layer.png" "$work/$name-im-composite.png" \
       "$applied" "$depth" <<'PY'
import sys
import numpy as np
from PIL import Image
from psd_tools import PSDImage
psd_path, im_layer, im_composite, applied, depth = sys.argv[1:6]
depth = int(depth)
problems = []
psd = PSDImage.open(psd_path)
if (psd.width, psd.height, psd.depth) != (23, 13, depth):
    problems.append("psd-tools header %r" % ((psd.width, psd.height, psd.depth),))
layers = list(psd)
if len(layers) != 1 or layers[0].name != "layer 1" or layers[0].bbox != (0, 0, 23, 13):
    problems.append("psd-tools layers %r" % layers)
layer = layers[0].numpy()  # floats 0..1, RGBA
if layer.shape != (13, 23, 4):
    problems.append("layer shape %r" % (layer.shape,))

def read8(path):  # PIL reads 8-bit PNGs exactly; ImageMagick wrote them so
    return np.asarray(Image.open(path)).astype(np.float64) / 255.0

def read_pfm(path):
    with open(path, "rb") as f:
        kind = f.readline().strip(); w, h = map(int, f.readline().split()); scale = float(f.readline())
        data = np.frombuffer(f.read(), dtype="<f4" if scale < 0 else ">f4")
    return data.reshape(h, w, 3 if kind == b"PF" else 1)[::-1]

# psd-tools and ImageMagick read the same layer.
im = read8(im_layer)
if np.abs(im - layer).max() > 1.5 / 255:
    problems.append("ImageMagick's layer and psd-tools' differ by %g" % np.abs(im - layer).max())
# The layer holds the filtered result (its colours where it is not clear).
if applied == "none":
    pass
elif depth == 32:
    want = read_pfm(applied)
    if np.abs(want - layer[..., :3]).max() > 1e-6:
        problems.append("float layer differs from the applied result by %g" % np.abs(want - layer[..., :3]).max())
else:
    want = np.asarray(Image.open(applied).convert("RGBA")).astype(np.float64) / 255.0
    seen = layer[..., 3] > 0
    diff = np.abs(want[..., :3] - layer[..., :3])[seen].max()
    if diff > 2.5 / 255:
        problems.append("layer differs from the applied result by %g" % diff)
    if np.abs(want[..., 3] - layer[..., 3]).max() > 1.5 / 255:
        problems.append("layer alpha differs from the image's")
# The composite: the layer over 8 x 8 light and dark squares (floats: the layer as
# it is), as psd-tools reads the planes the header announces.
dtype = {8: ">u1", 16: ">u2", 32: ">f4"}[depth]
full = {8: 255.0, 16: 65535.0, 32: 1.0}[depth]
planes = psd._record.image_data.get_data(psd._record.header)
if len(planes) != psd.channels:
    problems.append("psd-tools read %d composite planes" % len(planes))
raw = np.stack([np.frombuffer(bytes(pl), dtype=dtype).reshape(13, 23) for pl in planes], axis=-1) / full
y, x = np.mgrid[0:13, 0:23]
light = ((x ^ y) & 8) == 0
bg = np.where(light, 1.0, 204 / 255.0) if depth == 8 else np.where(light, 32640 / 32768.0, 26112 / 32768.0)
a = layer[..., 3:4]
expected = layer if depth == 32 else (1 - a) * bg[..., None] + layer * a
tolerance = 1e-6 if depth == 32 else 1.5 / 255
bad = np.argwhere(np.abs(raw - expected[..., :raw.shape[-1]]) > tolerance)
if len(bad):
    yy, xx, cc = bad[0]
    problems.append("composite at %d,%d is %r, layer %r" % (xx, yy, raw[yy, xx], layer[yy, xx]))
# ImageMagick's composite agrees where the layer is opaque, and at 8 bits where it is
# clear too (a 16-bit composite announces its fourth plane, which ImageMagick takes for
# a matte and takes out of the colours).
if depth != 32:
    im = read8(im_composite)[..., :3]
    where = (a[..., 0] == 1) | ((a[..., 0] == 0) & (depth == 8))
    if np.abs(im - expected[..., :3])[where].max() > 2.5 / 255:
        problems.append("ImageMagick's composite differs by %g" % np.abs(im - expected[..., :3])[where].max())
for p in problems:
    print("  " + p)
sys.exit(1 if problems else 0)
PY
  then
    fail "$name"; return
  fi
  passed=$((passed + 1))
}

for depth in 8 16 32; do
  check "Velvet Hue" alpha "$depth" --param hue=40 --param saturation=70 --glue multiply
  check "Velvet Hue" opaque "$depth" --param hue=20
  check "Grain Wreck" alpha "$depth" --param radius=30 --param colors=2
  check "Grain Wreck" opaque "$depth"
done

# A PSD the module cannot write is a failure, and no file appears.
if "$fh" apply --no-progress --plugin "$root/build/native/modules/Velvet Hue-168.so" \
     --in "$work/alpha.png" --out "$work/missing/x.psd" 2>/dev/null; then
  fail "an unwritable PSD path succeeded"
elif [ -e "$work/missing/x.psd" ]; then
  fail "an unwritable PSD path left a file"
else
  passed=$((passed + 1))
fi

# Ctrl-C during an export stops it: exit status 3 and no file. (The picture is large
# enough that the export is still running a second after the start.)
/usr/bin/convert -size 9000x9000 gradient:red-blue -depth 8 -type TrueColor "$work/large.pam"
"$fh" apply --no-progress --plugin "$root/build/native/modules/Velvet Hue-168.so" \
  --in "$work/large.pam" --out "$work/large.psd" 2>"$work/large.err" &
exporter=$!
sleep 1
kill -INT "$exporter" 2>/dev/null || true
status=0
wait "$exporter" || status=$?
if [ "$status" -eq 3 ] && [ ! -e "$work/large.psd" ] && grep -q cancelled "$work/large.err"; then
  passed=$((passed + 1))
else
  fail "Ctrl-C during an export: exit $status, $(ls "$work"/large.psd* 2>/dev/null | wc -l) files left: $(cat "$work/large.err")"
fi

echo "psd_export: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
