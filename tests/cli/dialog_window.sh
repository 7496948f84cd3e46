#!/usr/bin/env bash
# The real Windows dialog, played by scripts: `filterhost.exe dialog` under Wine on a
# virtual screen plays each script against the module's window with mouse and keyboard
# messages, and the same script runs through the Linux module's headless view. Their
# reports must agree (settings, memory dots, undo, view, what the user saw), and the
# image OK gives must be the image `apply --last` makes of the same settings. The
# scripts' screenshots are kept in build/artefacts/dialogs for people to look at.
# Usage: tests/cli/dialog_window.sh ROOT BUILD(win32|win64)
set -uo pipefail
root="$1"; build="$2"
bits=${build#win}
source "$root/scripts/wine-session.sh"
loader="$WINE64_LOADER"
[ "$bits" = 32 ] && loader=wine
native="$root/build/native/filterhost/filterhost"
windows="$root/build/$build/filterhost/filterhost.exe"
compare="$root/build/native/tests/support/compare_images"
sample="$root/resources/samples/coffee.png"
artefacts="$root/build/artefacts/dialogs"
work="$(mktemp -d /tmp/tallowmere-window.XXXXXX)"
mkdir -p "$artefacts"

vh_native="$root/build/native/modules/Velvet Hue-168.so"
gw_native="$root/build/native/modules/Grain Wreck-168.so"
vh_windows="$root/build/$build/modules/Velvet Hue-168 ${bits}bit.8bf"
gw_windows="$root/build/$build/modules/Grain Wreck-168 64bit.8bf"
[ "$bits" = 32 ] && gw_windows="$root/build/$build/modules/GrainWreck-168 32bit.8bf"

trap 'wine_session_stop; rm -rf "$work"' EXIT
wine_display_session_start || exit 1

passed=0; failed=0
fail() { echo "FAILED: $*"; failed=$((failed + 1)); }

# play NAME PRODUCT SCRIPT [args...]: runs the script on Linux and under Wine (each with
# its own temporary folder), keeps both reports and the final images.
play() {
  local name="$1" product="$2" script="$3"; shift 3
  local linux_module="$vh_native" windows_module="$vh_windows"
  [ "$product" = gw ] && { linux_module="$gw_native"; windows_module="$gw_windows"; }
  local ext=png
  [[ " $* " == *" --depth 32 "* ]] && ext=pfm  # PNG holds no float samples
  mkdir -p "$work/$name/linux-tmp"
  wine_temp_clear
  echo "$windows_module" >"$work/$name/module"
  # Screenshots, repaints and peeks only mean something in the real window, and a Linux
  # module refuses them: its script goes without them (a peek ends in a cancel there).
  # @OUT@ (with its separator) is a folder for the files a script writes, in each system's spelling.
  mkdir -p "$work/$name/out"
  local shots="${script//@SHOTS@/$artefacts}"
  printf '%s\n' "${shots//@OUT@/$work/$name/out/}" |
    sed -E -e '/^[[:space:]]*(screenshot|repaint)([[:space:]]|$)/d' \
      -e 's/^[[:space:]]*file[[:space:]]+peek[[:space:]].*/file cancel/' >"$work/$name/script"
  local windows_out
  windows_out="$("$loader" winepath -w "$work/$name/out" 2>/dev/null | tr -d '\r')"
  printf '%s\n' "${shots//@OUT@/$windows_out\\}" >"$work/$name/windows-script"
  TMPDIR="$work/$name/linux-tmp" TALLOW_STATE_DIR="$work/$name/linux-tmp" "$native" dialog --plugin "$linux_module" --in "$sample" \
    --script "$work/$name/script" --json --out "$work/$name/linux.$ext" "$@" \
    >"$work/$name/linux.json" 2>"$work/$name/linux.err"
  echo $? >"$work/$name/linux.rc"
  timeout 300 "$loader" "$windows" \
    dialog --plugin "$windows_module" --in "$sample" --script "$work/$name/windows-script" --json \
    --out "$work/$name/windows.$ext" "$@" >"$work/$name/windows.json" 2>"$work/$name/windows.err"
  echo $? >"$work/$name/windows.rc"
  tr -d '\r' <"$work/$name/windows.json" >"$work/$name/windows.json.lf"
  mv "$work/$name/windows.json.lf" "$work/$name/windows.json"
}

# agree NAME [PYTHON-EXPRESSION...]: both runs ended alike and reported the same; each
# expression over r (the Windows report) must hold.
agree() {
  local name="$1"; shift
  if python3 - "$work/$name" "$@" <<'EOF'
import json, re, sys
folder = sys.argv[1]
def load(which):
    try:
        return json.load(open(f"{folder}/{which}.json"))
    except Exception as e:
        print(f"  no {which} report:", e)
        print("  " + open(f"{folder}/{which}.err").read().strip().replace("\n", "\n  "))
        sys.exit(1)
linux, windows = load("linux"), load("windows")
rc_linux = int(open(f"{folder}/linux.rc").read()); rc = int(open(f"{folder}/windows.rc").read())
# File paths differ only in their spelling: Windows names the drive and uses backslashes.
def plain(event):
    return re.sub(r"\b[A-Za-z]:\\", "/", event).replace("\\", "/") if isinstance(event, str) else event
for report in (linux, windows):
    report["events"] = [plain(e) for e in report["events"]]
bad = []
if rc_linux != rc:
    bad.append(f"exit status {rc_linux} on Linux, {rc} under Wine")
for key in sorted(set(linux) | set(windows)):
    if linux.get(key) != windows.get(key):
        bad.append(f"{key}: Linux {linux.get(key)!r}\n    Wine  {windows.get(key)!r}")
r = windows; s = r["settings"]
bad += ["does not hold: " + e for e in sys.argv[2:] if not eval(e)]
for b in bad: print("  " + b)
if bad:
    print("  " + open(f"{folder}/windows.err").read().strip().replace("\n", "\n  "))
sys.exit(1 if bad else 0)
EOF
  then passed=$((passed + 1)); else fail "$name"; fi
}

# same_image NAME: the image OK gave in the window is what `apply --last` makes of the
# settings the dialog left, and what the Linux module gave, pixel for pixel.
same_image() {
  local name="$1"
  "$loader" "$windows" apply \
    --no-progress --plugin "$(cat "$work/$name/module")" --in "$sample" --last \
    --out "$work/$name/applied.png" >/dev/null 2>"$work/$name/applied.err"
  local other
  for other in applied linux; do
    if cmp -s "$work/$name/windows.png" "$work/$name/$other.png"; then
      passed=$((passed + 1))
    else
      fail "$name: the dialog's image differs from the $other one"
      [ -x "$compare" ] && "$compare" "$work/$name/windows.png" "$work/$name/$other.png" | head -3
    fi
  done
}

# shot_size NAME FILE: a screenshot of a smaller window was written.
shot_size() {
  if /usr/bin/identify "$artefacts/$2" >/dev/null 2>&1; then passed=$((passed + 1));
  else fail "$1: no screenshot $artefacts/$2"; fi
}

# shot NAME FILE: a screenshot was written and shows a dialog-sized picture.
shot() {
  local name="$1" file="$artefacts/$2"
  local size
  size=$(/usr/bin/identify -format '%wx%h' "$file" 2>/dev/null)
  case "$size" in
    [6-9][0-9][0-9]x[4-6][0-9][0-9]) passed=$((passed + 1)) ;;
    *) fail "$name: screenshot $file is '$size'" ;;
  esac
}

# pane_matches NAME SHOT SCALE: the picture in the screenshot's preview pane is the image
# OK gave, sampled at every SCALE-th pixel (Velvet Hue works pixel by pixel, so the
# reduced preview shows exactly those pixels).
pane_matches() {
  local name="$1" file="$artefacts/$2" scale="$3"
  if python3 - "$file" "$work/$name/windows.png" "$scale" <<'EOF'
import subprocess, sys
def load(path):
    data = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "ppm:-"], check=True,
                          capture_output=True).stdout
    fields, at = [], 0
    while len(fields) < 4:  # P6, width, height, maximum
        while data[at:at + 1].isspace(): at += 1
        start = at
        while not data[at:at + 1].isspace(): at += 1
        fields.append(data[start:at])
    return int(fields[1]), int(fields[2]), data[at + 1:]
sw, sh, shot = load(sys.argv[1])
iw, ih, image = load(sys.argv[2])
s = int(sys.argv[3])
pw, ph = iw // s, ih // s
def shot_px(x, y): return shot[(y * sw + x) * 3:(y * sw + x) * 3 + 3]
def want(x, y): return image[(y * s * iw + x * s) * 3:(y * s * iw + x * s) * 3 + 3]
# Find the picture by its corner pixels, then compare a grid of probes.
best = None
for oy in range(0, sh - ph + 1):
    for ox in range(0, sw - pw + 1):
        if shot_px(ox, oy) != want(0, 0) or shot_px(ox + pw - 1, oy + ph - 1) != want(pw - 1, ph - 1):
            continue
        probes = [(x, y) for y in range(0, ph, 7) for x in range(0, pw, 7)]
        same = sum(shot_px(ox + x, oy + y) == want(x, y) for x, y in probes)
        if best is None or same > best[0]: best = (same, len(probes))
if not best or best[0] < best[1]:
    print("  the pane does not show the image" + (f": {best[0]} of {best[1]} probes agree" if best else ""))
    sys.exit(1)
EOF
  then passed=$((passed + 1)); else fail "$name: preview pane of $2"; fi
}

# The sliders by drag and by typing (one render a second after typing), zoom and pan,
# and OK giving what the preview showed.
play vh_edit vh $'screenshot @SHOTS@/velvet_hue_fit.png
drag hue 30
type saturation 70
wait 1.5
set luminance 40
drag gamma 62
click zoom-in
screenshot @SHOTS@/velvet_hue_100.png
pan -60 -40
click zoom-out
screenshot @SHOTS@/velvet_hue_edited.png
ok'
agree vh_edit 'rc == 0' 's["hue"] == 30 and s["saturation"] == 70 and s["luminance"] == 40 and s["gamma"] == 62' \
  'r["view"] == {"scale": 2, "panX": 0, "panY": 0}'
same_image vh_edit
shot vh_edit velvet_hue_fit.png
shot vh_edit velvet_hue_100.png
pane_matches vh_edit velvet_hue_edited.png 2

# Undo, randomize, reset, next glue; memory dots stored and loaded by clicks.
play vh_commands vh $'click randomize
click undo
click reset
click next-glue
click next-glue
set hue 20
click dot 4
set hue 80
click dot 9
hover dot 4
click well
ok'
agree vh_commands 'rc == 0' 's["glue"] == 3' 's["hue"] == 20' 's["settingsName"] == "dot 4"' \
  '[d["state"] for d in r["dots"]][3] > 0 and [d["state"] for d in r["dots"]][8] > 0'
same_image vh_commands

# Cancel puts everything back and leaves the picture alone.
play vh_cancel vh $'set hue 10
click randomize
cancel'
agree vh_cancel 'rc == 3' 's["hue"] == 50' 's["settingsName"] == "Velvet Hue settings"'

# The keyboard: Enter in a box takes what was typed and closes as OK; Escape cancels.
play vh_enter vh $'type hue 33
key enter'
agree vh_enter 'rc == 0' 's["hue"] == 33'
same_image vh_enter
play gw_escape gw $'set coarseness 80
key escape'
agree gw_escape 'rc == 3' 's["coarseness"] == 0'

# Grain Wreck: its colors list, a slider, and a thousand repaints that leave no GDI
# object behind (the report would say so).
play gw_edit gw $'screenshot @SHOTS@/grain_wreck_fit.png
set colors 2
drag coarseness 70
set range 35
repaint 1000
screenshot @SHOTS@/grain_wreck_edited.png
click zoom-100
screenshot @SHOTS@/grain_wreck_100.png
click zoom-out
ok'
agree gw_edit 'rc == 0' 's["colors"] == 2 and s["coarseness"] == 70 and s["range"] == 35' \
  'not any("GDI" in e for e in r["events"])'
same_image gw_edit
shot gw_edit grain_wreck_fit.png
shot gw_edit grain_wreck_100.png

# A 32-bit float picture: the glue list and the next-glue button are disabled.
play vh_float vh $'screenshot @SHOTS@/velvet_hue_float.png
set glue 5
click next-glue
ok' --depth 32
agree vh_float 'rc == 0' 's["glue"] == 1'
shot vh_float velvet_hue_float.png
play gw_float gw $'screenshot @SHOTS@/grain_wreck_float.png
set glue 5
ok' --depth 32
agree gw_float 'rc == 0' 's["glue"] == 1'
shot gw_float grain_wreck_float.png

# The About box from the logo and the info box stay open beside the dialog (a second
# click on info does nothing), the PSD button shows its progress window, and OK closes
# whatever is still open.
# The About box's caption names the product and the project's version (the screenshot
# finds the box by that whole caption).
version="$("$native" --version | sed 's/^filterhost //')"
play vh_boxes vh $'click logo
screenshot @SHOTS@/velvet_hue_about.png of About Velvet Hue '"$version"$'
click info
click info
screenshot @SHOTS@/velvet_hue_info.png of Info
file @OUT@boxes.psd
click psd
ok'
agree vh_boxes 'rc == 0' 'r["events"][:3] == ["about box", "info box", "info box"]' \
  '"progress: PSD file progress" in r["events"]' '"progress closed at 100%" in r["events"]'
shot_size vh_boxes velvet_hue_about.png
shot_size vh_boxes velvet_hue_info.png
if [ "$(/usr/bin/identify -format '%wx%h;' "$work/vh_boxes/out/boxes.psd" 2>/dev/null)" = "600x400;600x400;" ]; then
  passed=$((passed + 1)); else fail "vh_boxes: the PSD from the button"; fi
play gw_boxes gw $'click logo
screenshot @SHOTS@/grain_wreck_about.png of About
click info
screenshot @SHOTS@/grain_wreck_info.png of Info
ok'
agree gw_boxes 'rc == 0' 'r["events"] == ["about box", "info box", "ok"]'

# The About selector, as a host's About menu calls it, shows the box the logo shows: the
# same size and the same pictures (the caption and the button look active only in the
# box that has the focus).
"$loader" "$windows" about "$vh_windows" --screenshot "$artefacts/velvet_hue_about_selector.png" \
  >"$work/about.out" 2>&1
pictures() { /usr/bin/convert "$1" -crop x130+0+24 +repage "$2" 2>/dev/null; }
pictures "$artefacts/velvet_hue_about.png" "$work/about_logo.png"
pictures "$artefacts/velvet_hue_about_selector.png" "$work/about_selector.png"
if [ "$(/usr/bin/identify -format %wx%h "$artefacts/velvet_hue_about.png")" = \
     "$(/usr/bin/identify -format %wx%h "$artefacts/velvet_hue_about_selector.png")" ] &&
   /usr/bin/compare -metric AE "$work/about_logo.png" "$work/about_selector.png" null: >"$work/about.diff" 2>&1; then
  passed=$((passed + 1))
else
  fail "About from the selector differs from the logo's: $(tr -d '\r' <"$work/about.out") $(cat "$work/about.diff")"
fi

# A host without advanceState: each product refuses in its box, which the user closes.
for product in vh gw; do
  module="$vh_windows" name=velvet_hue title="Velvet Hue"
  [ "$product" = gw ] && { module="$gw_windows"; name=grain_wreck; title="Grain Wreck"; }
  printf 'ok\n' >"$work/refusal.script"
  "$loader" "$windows" dialog --plugin "$module" --in "$sample" --script "$work/refusal.script" \
    --host-lacks advance --box-screenshot "$artefacts/${name}_refusal.png" >"$work/refusal.out" 2>&1
  rc=$?
  # The box's title names the filter that refused.
  if [ "$rc" = 1 ] && grep -q "showed \"$title: plug-in error\" instead of its dialog" "$work/refusal.out" &&
     grep -q 'does not support enough' "$work/refusal.out"; then
    passed=$((passed + 1))
  else
    fail "$product refusal (exit $rc): $(tr -d '\r' <"$work/refusal.out")"
  fi
  shot_size "$product refusal" "${name}_refusal.png"
done

# Every control explains itself: a button resting under the pointer shows its tooltip,
# and so does a painted control (a memory dot) through the dialog's own tooltip. The
# screenshots show the tooltip over the dialog, as the screen does.
play vh_tooltip vh $'hover save
wait 1.5
screenshot @SHOTS@/velvet_hue_tooltip.png
ok'
agree vh_tooltip 'rc == 0'
play gw_tooltip gw $'hover dot 1
wait 1.5
screenshot @SHOTS@/grain_wreck_tooltip.png
ok'
agree gw_tooltip 'rc == 0'
# tooltip_shown SHOT PLAIN: the screenshot shows a tooltip, a one-line box, over the
# dialog that the plain screenshot of the same dialog shows without it.
tooltip_shown() {
  python3 - "$artefacts/$1" "$artefacts/$2" <<'EOF'
import subprocess, sys
def load(path):
    data = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    w, h = map(int, subprocess.run(["/usr/bin/identify", "-format", "%w %h", path], check=True,
                                   capture_output=True).stdout.split())
    return w, h, data
w, h, shot = load(sys.argv[1])
w2, h2, plain = load(sys.argv[2])
if (w, h) != (w2, h2):
    print("  sizes differ:", (w, h), (w2, h2)); sys.exit(1)
changed = [(i // 3 % w, i // 3 // w) for i in range(0, len(shot), 3) if shot[i:i + 3] != plain[i:i + 3]]
if not changed:
    print("  no tooltip: the screenshots are the same"); sys.exit(1)
xs, ys = [p[0] for p in changed], [p[1] for p in changed]
bw, bh = max(xs) - min(xs) + 1, max(ys) - min(ys) + 1
ok = len(changed) > 500 and bh < 80 and bw < 400
if not ok: print("  changed pixels:", len(changed), "in a box of", bw, "x", bh)
sys.exit(0 if ok else 1)
EOF
}
if tooltip_shown velvet_hue_tooltip.png velvet_hue_fit.png; then passed=$((passed + 1)); else fail "vh_tooltip: no tooltip in the screenshot"; fi
if tooltip_shown grain_wreck_tooltip.png grain_wreck_fit.png; then passed=$((passed + 1)); else fail "gw_tooltip: no tooltip in the screenshot"; fi

# The PSD progress window on a big picture: a screenshot while it works, then Escape in
# it stops the export; no file is left and the dialog goes on to OK.
/usr/bin/convert -size 6000x4000 gradient:red-blue "$work/big.ppm"
mkdir -p "$work/vh_stop"
printf '%s\n' "file $("$loader" winepath -w "$work/vh_stop/stopped.psd" 2>/dev/null | tr -d '\r')" 'click psd' \
  "screenshot $artefacts/velvet_hue_psd_progress.png of PSD file progress" 'key escape' 'ok' >"$work/vh_stop/script"
wine_temp_clear
timeout 300 "$loader" "$windows" dialog --plugin "$vh_windows" --in "$work/big.ppm" --script "$work/vh_stop/script" \
  --json >"$work/vh_stop/report.json" 2>"$work/vh_stop/err"
echo $? >"$work/vh_stop/rc"
if python3 - "$work/vh_stop" <<'EOF'
import json, os, re, sys
folder = sys.argv[1]
rc = int(open(folder + "/rc").read())
events = json.loads(open(folder + "/report.json").read().replace("\r", ""))["events"]
closed = [int(m.group(1)) for e in events for m in [re.fullmatch(r"progress closed at (\d+)%", e)] if m]
ok = rc == 0 and "progress: PSD file progress" in events and closed and closed[0] < 100 and events[-1] == "ok" \
    and not os.path.exists(folder + "/stopped.psd")
if not ok: print("  ", rc, events, os.listdir(folder), open(folder + "/err").read())
sys.exit(0 if ok else 1)
EOF
then passed=$((passed + 1)); else fail "vh_stop: Escape in the progress window"; fi
shot_size vh_stop velvet_hue_psd_progress.png

# The open dialog's panel: a preset's thumbnail as the selection moves onto it (the
# extension's letter case does not matter), and the blank ramp stays for a preset
# without a thumbnail.
mkdir -p "$work/vh_open/out"
python3 -c 'import struct, sys; open(sys.argv[1], "wb").write(struct.pack(">27i", 193, 7, 11, 12, 13, 14, 15, 21, 22, 23, 24, 16, 123, -50, 7, 1, 2, 3, 4, 5, 65535, 17, 18, 0, 19, 0, 66))' \
  "$work/vh_open/out/nothumb.q04"
play vh_open vh $'set hue 10
file @OUT@old.Q04
click save
file peek old.Q04 @SHOTS@/velvet_hue_open_preset.png nothumb.q04 @SHOTS@/velvet_hue_open_blank.png
click load
ok'
agree vh_open 'rc == 0' 'r["events"][1:] == ["open dialog cancelled", "ok"]'
if python3 - "$artefacts/velvet_hue_open_preset.png" "$artefacts/velvet_hue_open_blank.png" <<'EOF'
import subprocess, sys
def pixels(path):
    data = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "rgb:-"], check=True,
                          capture_output=True).stdout
    return [tuple(data[i:i + 3]) for i in range(0, len(data), 3)]
preset, blank = pixels(sys.argv[1]), pixels(sys.argv[2])
colourful = lambda shot: sum(1 for p in shot if max(p) - min(p) > 40)
greys = lambda shot: len({p[0] for p in shot if p[0] == p[1] == p[2] and 120 < p[0] < 255})
# The thumbnail brings colour; the ramp brings a run of grey levels the dialog lacks.
ok = colourful(preset) > colourful(blank) + 3000 and greys(blank) >= 60
if not ok: print("  panel:", colourful(preset), colourful(blank), greys(blank))
sys.exit(0 if ok else 1)
EOF
then passed=$((passed + 1)); else fail "vh_open: the panel's pictures"; fi

# The catalogue command plays its script in the real window too: a page of the presets
# vh_open left (old.Q04 and nothumb.q04).
"$loader" "$windows" catalogue --plugin "$vh_windows" \
  --presets "$("$loader" winepath -w "$work/vh_open/out" 2>/dev/null | tr -d '\r')" \
  --out "$("$loader" winepath -w "$work/vh_open/page.html" 2>/dev/null | tr -d '\r')" >"$work/catalogue.out" 2>&1
rc=$?
if [ "$rc" = 0 ] && [ "$(grep -o '<table id=' "$work/vh_open/page.html" 2>/dev/null | wc -l)" -eq 2 ] &&
   [ -f "$work/vh_open/web_images/old.jpg" ]; then
  passed=$((passed + 1))
else
  fail "catalogue with the Windows module (exit $rc): $(tr -d '\r' <"$work/catalogue.out")"
fi

# The folder walks in the real window: the presets page, the memory-dots page and the
# re-save each show a progress window while the dialog stays alive, and end at 100 %.
# (One folder: a script's @OUT@ takes no subfolder in both spellings.)
mkdir -p "$work/vh_walks/out"
cp "$work/vh_open/out/old.Q04" "$work/vh_walks/out/keep.q04"
for n in a b c; do cp "$work/vh_open/out/old.Q04" "$work/vh_walks/out/$n.q9q"; done
play vh_walks vh $'set hue 20
click dot 4
file @OUT@keep.q04
file @OUT@presets.html
click catalogue
file @OUT@dots.html
rclick well
file @OUT@keep.q04
ctrlclick well
ok'
agree vh_walks 'rc == 0' 's["hue"] == 20' \
  '[e for e in r["events"] if e.startswith("progress")] == ["progress: Presets page progress", "progress closed at 100%", "progress: Memory dots page progress", "progress closed at 100%", "progress: Re-save progress", "progress closed at 100%"]'
if [ -f "$work/vh_walks/out/presets.html" ] && [ -f "$work/vh_walks/out/dots.html" ] &&
   [ "$(ls "$work/vh_walks/out" | grep -c 'q5q$')" -eq 3 ]; then
  passed=$((passed + 1)); else fail "vh_walks: pages and re-saved presets: $(ls -R "$work/vh_walks/out")"; fi

# Escape in the re-save's progress window stops the walk before the next file; the
# dialog goes on to OK.
mkdir -p "$work/vh_walk_stop/batch"
cp "$work/vh_open/out/old.Q04" "$work/vh_walk_stop/batch/keep.q04"
for i in $(seq 100 399); do cp "$work/vh_open/out/old.Q04" "$work/vh_walk_stop/batch/p$i.q9q"; done
printf '%s\n' "file $("$loader" winepath -w "$work/vh_walk_stop/batch/keep.q04" 2>/dev/null | tr -d '\r')" \
  'ctrlclick well' "screenshot $artefacts/velvet_hue_resave_progress.png of Re-save progress" 'key escape' 'ok' \
  >"$work/vh_walk_stop/script"
wine_temp_clear
timeout 300 "$loader" "$windows" dialog --plugin "$vh_windows" --in "$sample" --script "$work/vh_walk_stop/script" \
  --json >"$work/vh_walk_stop/report.json" 2>"$work/vh_walk_stop/err"
echo $? >"$work/vh_walk_stop/rc"
if python3 - "$work/vh_walk_stop" <<'EOF'
import json, os, re, sys
folder = sys.argv[1]
rc = int(open(folder + "/rc").read())
events = json.loads(open(folder + "/report.json").read().replace("\r", ""))["events"]
closed = [int(m.group(1)) for e in events for m in [re.fullmatch(r"progress closed at (\d+)%", e)] if m]
left = [n for n in os.listdir(folder + "/batch") if n.endswith(".q9q")]
ok = rc == 0 and "progress: Re-save progress" in events and closed and closed[0] < 100 and left \
    and events[-1] == "ok"
if not ok: print("  ", rc, events, len(left), open(folder + "/err").read())
sys.exit(0 if ok else 1)
EOF
then passed=$((passed + 1)); else fail "vh_walk_stop: Escape in the re-save's progress window"; fi
shot_size vh_walk_stop velvet_hue_resave_progress.png

# A module without the panel's template still opens presets, in the plain open dialog;
# a cancelled open dialog changes nothing.
python3 - "$vh_windows" "$work/plain.8bf" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
name = "FANCY_OPEN4".encode("utf-16-le")
assert data.count(name) == 1, "the template's name once in the resource directory"
open(sys.argv[2], "wb").write(data.replace(name, "FANCY_OPENX".encode("utf-16-le")))
EOF
keep_module="$vh_windows"; vh_windows="$work/plain.8bf"
play vh_plain vh $'set hue 10
file @OUT@plain.q04
click save
set hue 50
file cancel
click load
file peek plain.q04 @SHOTS@/velvet_hue_open_plain.png
click load
file @OUT@plain.q04
click load
ok'
vh_windows="$keep_module"
agree vh_plain 'rc == 0' 's["hue"] == 10' \
  'r["events"][1:3] == ["open dialog cancelled", "open dialog cancelled"]' \
  'r["events"][3].startswith("open dialog (proposed \"\"): ") and r["events"][-1] == "ok"'
plain=$(/usr/bin/identify -format '%w' "$artefacts/velvet_hue_open_plain.png" 2>/dev/null)
panel=$(/usr/bin/identify -format '%w' "$artefacts/velvet_hue_open_preset.png" 2>/dev/null)
if [ -n "$plain" ] && [ -n "$panel" ] && [ "$plain" -lt "$panel" ]; then passed=$((passed + 1));
else fail "vh_plain: the open dialog without its panel is $plain wide (with it $panel)"; fi

# A host that cannot show pixels: no preview in the pane, everything else as usual.
play vh_no_preview vh $'set hue 40
screenshot @SHOTS@/velvet_hue_no_preview.png
ok' --host-lacks display
agree vh_no_preview 'rc == 0' 's["hue"] == 40' 'r["previewPaints"] == 0'
shot vh_no_preview velvet_hue_no_preview.png

# The PSD button from the command line: `apply --out X.psd` plays its dialog script in
# the real window too; ImageMagick reads the document's layer back.
# (A Windows file dialog takes Windows paths only.)
export_psd="$("$loader" winepath -w "$work/export.psd" 2>/dev/null | tr -d '\r')"
"$loader" "$windows" apply --no-progress --plugin "$vh_windows" --in "$sample" --param hue=30 \
  --out "$export_psd" >"$work/export.out" 2>&1
if [ "$(/usr/bin/identify -format '%wx%h;' "$work/export.psd" 2>/dev/null)" = "600x400;600x400;" ]; then
  passed=$((passed + 1))
else
  fail "apply --out X.psd in the window: $(tr -d '\r' <"$work/export.out")"
fi

echo "dialog window ($build): $passed passed, $failed failed"
[ "$failed" -eq 0 ]
