#!/usr/bin/env bash
# Presets and catalogue pages as a user makes them: presets saved and opened through
# the file dialogs, `filterhost catalogue` over a folder, the memory-dots page and the
# batch re-save from dialog scripts. The pages are checked against the HTML 4.01
# Transitional DTD with onsgmls, the frame GIFs with gifsicle, the pictures' sizes and
# markers with ImageMagick and exiftool; hostile folders and outputs must fail cleanly.
# Usage: tests/cli/catalogue.sh ROOT
set -uo pipefail
root="$1"
fh="$root/build/native/filterhost/filterhost"
vh="$root/build/native/modules/Velvet Hue-168.so"
gw="$root/build/native/modules/Grain Wreck-168.so"
work="$(mktemp -d /tmp/tallowmere-catalogue.XXXXXX)"
trap 'chmod -R u+rw "$work" 2>/dev/null; rm -rf "$work"' EXIT
export TMPDIR="$work/tmp" TALLOW_STATE_DIR="$work/tmp"
mkdir -p "$TMPDIR"

passed=0; failed=0
ok() { passed=$((passed + 1)); }
bad() { echo "FAILED: $*"; failed=$((failed + 1)); }
expect() { local what="$1"; shift; if "$@"; then ok; else bad "$what"; fi; }

convert -size 1000x500 gradient:'#c03020-#2040d0' "$work/wide.png"
convert -size 60x40 xc:'#808040' "$work/small.png"

# play NAME MODULE IMAGE SCRIPT: the report goes to $work/NAME.json.
play() {
  printf '%s\n' "$4" >"$work/$1.script"
  "$fh" dialog --plugin "$2" --in "$3" --script "$work/$1.script" --json >"$work/$1.json" 2>"$work/$1.err"
  echo $? >"$work/$1.rc"
}
# holds NAME PYTHON-EXPRESSION...: over r (the report) and s (its settings).
holds() {
  local name="$1"; shift
  python3 - "$work/$name.json" "$@" <<'PY'
import json, sys
r = json.load(open(sys.argv[1])); s = r["settings"]; ev = r["events"]
bad = [e for e in sys.argv[2:] if not eval(e)]
for e in bad: print("  does not hold:", e)
if bad: print("  events:", ev, "\n  settings:", s)
sys.exit(1 if bad else 0)
PY
}

# The page validates against HTML 4.01 Transitional (the DTDs of w3c-sgml-lib and the
# standard SGML declaration kept beside this script).
dtd=/usr/share/xml/w3c-sgml-lib/schema/dtd/REC-html401-19991224
cat >"$work/catalog" <<CAT
SGMLDECL "$root/tests/cli/data/html401.decl"
PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN" "$dtd/loose.dtd"
PUBLIC "-//W3C//ENTITIES Latin1//EN//HTML" "$dtd/HTMLlat1.ent"
PUBLIC "-//W3C//ENTITIES Special//EN//HTML" "$dtd/HTMLspecial.ent"
PUBLIC "-//W3C//ENTITIES Symbols//EN//HTML" "$dtd/HTMLsymbol.ent"
CAT
valid_html() {
  local out
  out=$(SP_CHARSET_FIXED=YES SP_ENCODING=ISO-8859-1 onsgmls -s -c "$work/catalog" "$1" 2>&1)
  [ -z "$out" ] || { echo "$out" | head -5; return 1; }
}

# ---- Save and open ------------------------------------------------------------------------
mkdir -p "$work/presets"
script=""
for n in red green 'A&B' four five six; do
  script+=$'set hue 40\nfile '"$work/presets/$n"$'\nclick save\n'
done
play save "$vh" "$work/small.png" "$script"$'set hue 77\nfile '"$work/presets/seven.look"$'\nclick save\ncancel'
expect "an empty name proposes the product's settings name" holds save \
  'ev[0].startswith("save dialog (proposed \"Velvet Hue settings\")")' \
  'ev[1].startswith("save dialog (proposed \"red\")")'
expect "a typed name gets the default extension" test -f "$work/presets/red.q04"
expect "A&B saved" test -f "$work/presets/A&B.q04"
expect "a name with a dot of its own still gets the product's extension" test -f "$work/presets/seven.look.q04"
mv "$work/presets/seven.look.q04" "$work/presets/seven.q04"
# The name field reads the chosen file's name; the folder is remembered for the next
# dialog within the run (a second save to a bare name lands there too).
play open "$vh" "$work/small.png" $'file '"$work/presets/seven.q04"$'\nclick load\nok'
expect "open loads the preset and shows its file name" holds open \
  's["hue"] == 77' 's["settingsName"] == "seven.q04"'
play open_cancel "$vh" "$work/small.png" $'set hue 33\nfile cancel\nclick load\nok'
expect "a cancelled open changes nothing" holds open_cancel 's["hue"] == 33'
printf 'not a preset' >"$work/presets/junk.q04"
play open_junk "$vh" "$work/small.png" $'set hue 33\nfile '"$work/presets/junk.q04"$'\nclick load\nok'
expect "a file that is no preset changes nothing and says so" holds open_junk 's["hue"] == 33' \
  'any(e.startswith("problem:") for e in ev)'
rm "$work/presets/junk.q04"

# ---- The presets page -------------------------------------------------------------------------
"$fh" catalogue --plugin "$vh" --presets "$work/presets" --out "$work/site/page.html" >"$work/cat.out" 2>&1
expect "no page in a folder that does not exist" test ! -e "$work/site/page.html"
mkdir -p "$work/site"
"$fh" catalogue --plugin "$vh" --presets "$work/presets" --out "$work/site/page" >"$work/cat.out" 2>&1
expect "catalogue exits 0" test $? -eq 0
page="$work/site/page.html"
expect "the page gets the .html extension" test -f "$page"
expect "the page is valid HTML 4.01 Transitional" valid_html "$page"
expect "seven cells" test "$(grep -o '<table id=' "$page" | wc -l)" -eq 7
# A real browser shows the page with its thumbnails: a headless Chromium screenshot
# holds the seven coloured squares (88 x 88 each) on the white page.
if command -v chromium >/dev/null; then
  timeout 120 chromium --headless --no-sandbox --disable-gpu --hide-scrollbars \
    --window-size=1000,700 --screenshot="$work/page-shot.png" "file://$page" >/dev/null 2>&1
  coloured=$(/usr/bin/convert "$work/page-shot.png" -fx 'abs(r-g)+abs(g-b)+abs(b-r) > 0.1' \
    -format '%[fx:round(mean*w*h)]' info: 2>/dev/null)
  echo "catalogue: the browser shows ${coloured:-no} coloured pixels"
  expect "the browser shows the thumbnails" test "${coloured:-0}" -ge $((7 * 80 * 80))
else
  bad "chromium is missing: the page was not looked at in a browser"
fi
expect "presets in name order" test "$(grep -o 'web_images/[^"]*\.jpg"' "$page" | tr '\n' ' ')" = \
  'web_images/A%26B.jpg" web_images/five.jpg" web_images/four.jpg" web_images/green.jpg" web_images/red.jpg" web_images/seven.jpg" web_images/six.jpg" '
expect "three fillers" test "$(grep -o 'Hoefler Text' "$page" | wc -l)" -eq 3
expect "two completed rows with spacers" test "$(grep -c '^<tr><td align="center" valign="top" width="20%"><p>&nbsp;' "$page")" -eq 2
expect "A&B's caption" grep -q 'Arial">A&amp;B</font>' "$page"
expect "A&B's alt text and source" grep -q 'src="web_images/A%26B.jpg" alt="A&amp;B.jpg"' "$page"
expect "A&B's thumbnail file" test -f "$work/site/web_images/A&B.jpg"
expect "the heading names the folder" grep -q "presets from $work/presets/<br>" "$page"
expect "CRLF line ends" grep -q $'\r$' "$page"
for gif in top:94x2 left:3x88 right:3x88 bottom:94x5; do
  info=$(gifsicle --info "$work/site/web_images/${gif%%:*}.gif" 2>&1)
  expect "${gif%%:*}.gif decodes to ${gif#*:}" grep -q "logical screen ${gif#*:}" <<<"$info"
done
expect "thumbnails are 128 x 128" test "$(identify -format '%wx%h' "$work/site/web_images/red.jpg")" = 128x128
exif=$(exiftool -s -Software -Caption-Abstract -Keywords "$work/site/web_images/red.jpg" 2>&1)
expect "thumbnail carries the EXIF software name" grep -q 'Software *: Velvet Hue' <<<"$exif"
expect "thumbnail carries the IPTC caption" grep -q 'Caption-Abstract *: Made with Velvet Hue' <<<"$exif"
# Grain Wreck catalogues only its own presets.
"$fh" catalogue --plugin "$gw" --presets "$work/presets" --out "$work/site/gw.html" >/dev/null 2>&1
expect "Grain Wreck: empty folder gives a valid page with a heading" valid_html "$work/site/gw.html"
expect "Grain Wreck: no cells" test "$(grep -c '<table id=' "$work/site/gw.html")" -eq 0

# ---- Hostile folders and outputs ----------------------------------------------------------------
hostile="$work/hostile"
mkdir -p "$hostile/sub.q04"
cp "$work/presets/red.q04" "$hostile/readable.q04"
head -c 200 "$work/presets/red.q04" >"$hostile/truncated.q04"
cp "$work/presets/red.q04" "$hostile/unreadable.q04"; chmod 000 "$hostile/unreadable.q04"
printf 'hello' >"$hostile/notes.txt"
python3 - "$hostile" "$work/presets/red.q04" <<'PY'
import os, sys, shutil
folder, preset = sys.argv[1].encode(), sys.argv[2]
# Every byte value except '/' and NUL, in names that still hold ".q04".
names = [bytes([b]) * 3 + b".q04" for b in range(1, 256) if b != ord("/")]
for name in names[::7] + [bytes(range(1, 47)) + b".q04", bytes(range(128, 256)) + b".q04"]:
    shutil.copy(preset, os.path.join(folder, name))
PY
"$fh" catalogue --plugin "$vh" --presets "$hostile" --out "$work/site/hostile.html" >"$work/hostile.out" 2>&1
expect "hostile folder: page written" test $? -eq 0
hp="$work/site/hostile.html"
expect "hostile folder: the sub-folder and the text file are left out, the rest catalogued" \
  test "$(grep -o '<table id=' "$hp" | wc -l)" -eq "$(($(ls "$hostile" | grep -c 'q04') - 1))"
expect "hostile folder: every cell's picture source is plain URL text" \
  bash -c "! grep -o 'src=\"web_images/[^\"]*\"' '$hp' | grep -q '[^A-Za-z0-9%/_.\"=src]'"
expect "hostile folder: no picture names a folder" test -z "$(find "$work/site/web_images" -mindepth 1 -type d)"
"$fh" catalogue --plugin "$vh" --presets "$work/nowhere" --out "$work/site/none.html" >"$work/none.out" 2>&1
expect "missing folder: exit 1" test $? -eq 1
expect "missing folder: says so" grep -q 'cannot be read' "$work/none.out"
expect "missing folder: no page" test ! -e "$work/site/none.html"
# A page inside a "folder" that is a file cannot be created; an older page stays whole.
touch "$work/plainfile"
"$fh" catalogue --plugin "$vh" --presets "$work/presets" --out "$work/plainfile/p.html" >"$work/ro.out" 2>&1
expect "unwritable output: exit 1" test $? -eq 1
expect "unwritable output: says so" grep -q 'could not be written' "$work/ro.out"
cp "$page" "$work/page.before"
ls -A "$work/site" >"$work/site.before"
chmod 555 "$work/site"
# Root writes anywhere: a read-only folder is only read-only to someone else.
as_user=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chmod 755 "$work"
  mkdir -p "$work/nobody-tmp"; chown 65534:65534 "$work/nobody-tmp"
fi
if [ "$(id -u)" -ne 0 ] || [ ${#as_user[@]} -gt 0 ]; then
  TMPDIR="$work/nobody-tmp" TALLOW_STATE_DIR="$work/nobody-tmp" "${as_user[@]}" "$fh" catalogue --plugin "$vh" --presets "$work/presets" \
    --out "$page" >"$work/ro-folder.out" 2>&1
  expect "read-only folder: exit 1" test $? -eq 1
  expect "read-only folder: says so" grep -q 'could not be written' "$work/ro-folder.out"
  expect "read-only folder: the older page stays whole" cmp -s "$page" "$work/page.before"
  ls -A "$work/site" >"$work/site.after"
  expect "read-only folder: nothing left beside it" cmp -s "$work/site.before" "$work/site.after"
fi
chmod 755 "$work/site"
expect "bad path for a script is a usage error" bash -c "'$fh' catalogue --plugin '$vh' --presets '$work/a#b' --out x.html >/dev/null 2>&1; [ \$? -eq 2 ]"

# ---- The memory-dots page ------------------------------------------------------------------------
play dots "$vh" "$work/wide.png" $'set hue 20\nclick dot 4\nset hue 80\nclick dot 9\nfile '"$work/site/dots.html"$'\nrclick well\nok'
expect "dots page shown" holds dots 'any(e == "show '"$work/site/dots.html"'" for e in ev)' 's["hue"] == 80'
expect "dots page is valid HTML 4.01 Transitional" valid_html "$work/site/dots.html"
expect "dot pictures are 300 x 150" test "$(identify -format '%wx%h' "$work/site/web_images/dot 4.jpg")" = 300x150
expect "frame tables of 306 x 157" grep -q 'width="306" border="0" cellspacing="0" cellpadding="0" style="height:157px"' "$work/site/dots.html"
expect "only filled dots appear" test "$(grep -o '<table id=' "$work/site/dots.html" | wc -l)" -eq 3
expect "different dots, different pictures" bash -c "! cmp -s '$work/site/web_images/dot 4.jpg' '$work/site/web_images/dot 9.jpg'"

# ---- The batch re-save ---------------------------------------------------------------------------
batch="$work/batch"; mkdir -p "$batch"
cp "$work/presets/red.q04" "$batch/a.q9q"; cp "$work/presets/seven.q04" "$batch/b.Q5Q"
cp "$work/presets/red.q04" "$batch/c.q04"; head -c 100 "$work/presets/red.q04" >"$batch/d.q9q"
play batch "$vh" "$work/small.png" $'set hue 61\nfile '"$batch/c.q04"$'\nctrlclick well\nok'
expect "batch: the dialog returns to its settings" holds batch 's["hue"] == 61' 'r["result"] == 0'
expect "batch: q9q renamed to q5q" test -f "$batch/a.q5q" -a ! -e "$batch/a.q9q"
expect "batch: the unreadable file is left as it was" test "$(stat -c %s "$batch/d.q9q")" -eq 100
expect "batch: q5q re-saved with its own values" bash -c "'$fh' preset show '$batch/b.Q5Q' | grep -q 'hue.*77'"
expect "batch: other presets untouched" cmp -s "$batch/c.q04" "$work/presets/red.q04"

# ---- Presets shown on the user's own picture (--in) ------------------------------------------------
own="$work/own"; mkdir -p "$own/presets" "$own/stored" "$own/shown"
cp "$root/resources/presets/velvet_hue/Sepia.q04" "$root/resources/presets/velvet_hue/Cyanotype.q04" "$own/presets/"
head -c 60 "$root/resources/presets/velvet_hue/Vivid.q04" >"$own/presets/cut.q04"
(cd "$own/presets" && md5sum * >"$own/sums")
convert "$root/resources/samples/coffee.png" -rotate 90 -resize 50% "$own/portrait.png"
"$fh" catalogue --plugin "$vh" --presets "$own/presets" --out "$own/stored/page.html" >/dev/null 2>&1
"$fh" catalogue --plugin "$vh" --presets "$own/presets" --out "$own/shown/page.html" --in "$own/portrait.png" \
  >"$own/shown.out" 2>&1
expect "--in: page written" test $? -eq 0 -a -s "$own/shown/page.html"
expect "--in: page is valid HTML 4.01 Transitional" valid_html "$own/shown/page.html"
expect "--in: each preset shown on the picture, not its stored thumbnail" bash -c \
  "! cmp -s '$own/stored/web_images/Sepia.jpg' '$own/shown/web_images/Sepia.jpg' &&
   ! cmp -s '$own/shown/web_images/Sepia.jpg' '$own/shown/web_images/Cyanotype.jpg'"
expect "--in: the damaged preset is still listed" grep -q 'cut.jpg' "$own/shown/page.html"
expect "--in: the folder's presets are untouched" bash -c "cd '$own/presets' && md5sum -c --quiet '$own/sums'"
expect "--in: an unreadable picture fails" bash -c "'$fh' catalogue --plugin '$vh' --presets '$own/presets' \
  --out '$own/x.html' --in '$own/none.png' >/dev/null 2>&1; [ \$? -eq 1 ]"

# Names that make the same picture name (":" and "_", letter case) each get a picture of
# their own, and the page shows each.
mkdir -p "$work/alike" "$work/alike-page"
for name in 'a:b' 'a_b' 'A_B'; do cp "$work/presets/red.q04" "$work/alike/$name.q04"; done
"$fh" catalogue --plugin "$vh" --presets "$work/alike" --out "$work/alike-page/page.html" \
  >"$work/alike.out" 2>&1
expect "alike names: three pictures" test "$(ls "$work/alike-page/web_images" | grep -c '\.jpg$')" -eq 3
expect "alike names: three sources" test "$(grep -o 'src="web_images/[^"]*\.jpg"' \
  "$work/alike-page/page.html" | sort -u | wc -l)" -eq 3

# A file named web_images where the pictures' folder goes: no page of broken pictures,
# but exit 1 and the reason.
mkdir -p "$work/blocked"
touch "$work/blocked/web_images"
"$fh" catalogue --plugin "$vh" --presets "$work/presets" --out "$work/blocked/page.html" \
  >"$work/blocked.out" 2>&1
expect "web_images in the way: exit 1" test $? -eq 1
expect "web_images in the way: says so" grep -q 'could not be written' "$work/blocked.out"
expect "web_images in the way: no page" test ! -e "$work/blocked/page.html"

echo "catalogue: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
