#!/usr/bin/env bash
# The dialog's commands as a user meets them, played by scripts through
# `filterhost dialog`: the settle timer, undo, cancel, presets, memory dots across runs,
# the glue and name commands, and `apply --last`. Each case checks the --json report.
# Usage: tests/cli/dialog_script.sh ROOT
set -uo pipefail
root="$1"
fh="$root/build/native/filterhost/filterhost"
vh="$root/build/native/modules/Velvet Hue-168.so"
gw="$root/build/native/modules/Grain Wreck-168.so"
sample="$root/resources/samples/coffee.png"
work="$(mktemp -d /tmp/tallowmere-dialog.XXXXXX)"
trap 'rm -rf "$work"' EXIT
small="$sample"  # 600 x 400: larger than the preview, so the preview is reduced

passed=0; failed=0
# The modules' state files (cached settings, undo, dots) live in $TALLOW_STATE_DIR. Each run
# gets a folder of its own unless a scenario shares one across runs with `shared`.
shared_temp=""
shared() { shared_temp="$work/tmp-$1"; mkdir -p "$shared_temp"; }
alone() { shared_temp=""; }

# run NAME MODULE SCRIPT [extra args...]: the report goes to $work/NAME.json, the exit
# status to $work/NAME.rc.
run() {
  local name="$1" module="$2" script="$3"; shift 3
  printf '%s\n' "$script" >"$work/$name.script"
  local temp="$work/tmp-$name"
  if [ -n "$shared_temp" ]; then temp="$shared_temp"; else mkdir -p "$temp"; fi
  TMPDIR="$temp" TALLOW_STATE_DIR="$temp" "$fh" dialog --plugin "$module" --in "$small" --script "$work/$name.script" --json "$@" \
    >"$work/$name.json" 2>"$work/$name.err"
  echo $? >"$work/$name.rc"
}

# check NAME PYTHON-EXPRESSION...: each expression over r (the report) and rc must hold.
check() {
  local name="$1"; shift
  if python3 - "$work/$name.json" "$(cat "$work/$name.rc")" "$@" <<'EOF'
import json, sys
try:
    r = json.load(open(sys.argv[1]))
except Exception as e:
    print("  no report:", e); sys.exit(1)
rc = int(sys.argv[2])
s = r["settings"]
dots = r["dots"]
bad = [e for e in sys.argv[3:] if not eval(e)]
for e in bad:
    print("  does not hold:", e)
if bad:
    print("  settings:", s, "\n  events:", r.get("events"), "\n  dots:", [(d["state"], d["kept"]) for d in dots][:6])
sys.exit(1 if bad else 0)
EOF
  then passed=$((passed + 1)); else echo "FAILED: $name"; cat "$work/$name.err"; failed=$((failed + 1)); fi
}

# Typing starts the settle timer; a second after the last keystroke the value is
# committed and rendered once. Before that nothing renders.
alone
run typed_only "$vh" $'type hue 55\nwait 0.5\nok'
run typed_settled "$vh" $'type hue 5\ntype hue 55\nwait 0.6\nwait 0.5\nok'
check typed_only 'rc == 0' 's["hue"] == 55' 'r["previewPaints"] == 1'
check typed_settled 's["hue"] == 55' 'r["previewPaints"] == 2' 'r["undo"]["slots"][0]["valid"] == 1'
# A click before the second commits what was typed, as the timer would (one render),
# and stops the timer: nothing renders after it.
run typed_then_save "$vh" $'type hue 55\nfile cancel\nclick save\nwait 3\nok'
check typed_then_save 's["hue"] == 55' 'r["previewPaints"] == 2'
# Any button, list or dot acts on what was typed, even before the timer's second: the
# preset saved, the dot stored and the glue stepped all keep the typed hue. The typed
# value is its own undo state, before the command's.
run pending_save "$vh" "$(printf 'type hue 77\nfile %s\nclick save\nok' "$work/pending.q04")"
check pending_save 's["hue"] == 77'
if "$fh" preset show "$work/pending.q04" --json 2>&1 | python3 -c 'import json,sys; f=json.load(sys.stdin); sys.exit(0 if "\"hue\": 77" in json.dumps(f) else 1)'; then
  passed=$((passed + 1)); else echo "FAILED: pending_save file"; "$fh" preset show "$work/pending.q04"; failed=$((failed + 1)); fi
run pending_dot "$vh" $'type hue 77\nclick dot 5\nclick reset\nclick dot 5\nok'
run pending_glue "$vh" $'type hue 77\nclick next-glue\nok'
run pending_list "$vh" $'type hue 77\nset glue 5\nclick undo\nok'
run pending_zoom "$vh" $'type hue 77\nclick zoom-100\nclick undo\nok'
check pending_dot 's["hue"] == 77' 's["settingsName"] == "dot 5"'
check pending_glue 's["hue"] == 77' 's["glue"] == 2'
check pending_list 's["hue"] == 77' 's["glue"] == 1'
check pending_zoom 's["hue"] == 50'

# Commands that change nothing leave the undo slots alone: Undo still goes back one
# value after an Info box, a cancelled Load or a cancelled PSD export.
run undo_after_info "$vh" $'set hue 30\nset hue 60\nclick info\nclick undo\nok'
run undo_after_load_cancel "$vh" $'set hue 30\nset hue 60\nfile cancel\nclick load\nclick undo\nok'
run undo_after_psd_cancel "$vh" $'set hue 30\nset hue 60\nfile cancel\nclick psd\nclick undo\nok'
for name in undo_after_info undo_after_load_cancel undo_after_psd_cancel; do check $name 's["hue"] == 30'; done

# A dragged slider, like a typed value, deselects the memory dot.
run drag_deselects "$vh" $'set hue 20\nclick dot 5\ndrag hue 75\nok'
check drag_deselects 'dots[4]["state"] == 1' 's["hue"] == 75'

# Out of range and not a number: clamped and read as 0.
run typed_badly "$vh" $'set hue 150\nset gamma abc\nset luminance 12abc\nok'
check typed_badly 's["hue"] == 100' 's["gamma"] == 0' 's["luminance"] == 12'

# Undo flips between the last two states.
run undo_once "$vh" $'set hue 30\nclick undo\nok'
run undo_twice "$vh" $'set hue 30\nclick undo\nclick undo\nok'
check undo_once 's["hue"] == 50'
check undo_twice 's["hue"] == 30'

# Cancel restores every parameter, the glue mode and the name.
run cancelled "$vh" $'set hue 10\nclick randomize\nclick next-glue\nset gamma 3\ncancel'
check cancelled 'rc == 3' 'r["result"] == -128' 's["hue"] == 50' 's["gamma"] == 50' \
  's["glue"] == 1' 's["settingsName"] == "Velvet Hue settings"'

# Next glue wraps after 69; randomize and reset name the settings.
run glue_wrap "$gw" $'set glue 69\nclick next-glue\nok'
check glue_wrap 's["glue"] == 1'
run named_random "$vh" $'click randomize\nok'
run named_plain "$vh" $'set hue 3\nclick randomize\nclick reset\nok'
check named_random 's["settingsName"] == "random settings"'
check named_plain 's["settingsName"] == "plain settings"' 's["hue"] == 50' 's["gamma"] == 50'
run colors_by_name "$gw" $'set colors greys\nset radius 70\nok'
check colors_by_name 's["colors"] == 3' 's["radius"] == 70'

# Float images: the glue controls are off from the start.
run float_glue "$vh" $'set glue 5\nclick next-glue\nok' --depth 32
check float_glue 's["glue"] == 1'

# The cached settings: the next run opens with the last applied values, and
# `apply --last` repeats them without a recorded action. Cancel writes none.
shared cache
run cache_first "$vh" $'set hue 33\nset gamma 61\nok'
run cache_second "$vh" $'ok'
check cache_second 's["hue"] == 33' 's["gamma"] == 61'
run cache_cancel "$vh" $'set hue 90\ncancel'
run cache_third "$vh" $'ok'
check cache_third 's["hue"] == 33'
if TMPDIR="$shared_temp" TALLOW_STATE_DIR="$shared_temp" "$fh" apply --plugin "$vh" --in "$small" --out "$work/last.png" --last --json >"$work/last.json" 2>&1 &&
   grep -q '"value": 33' "$work/last.json"; then passed=$((passed + 1)); else
  echo "FAILED: apply --last"; cat "$work/last.json"; failed=$((failed + 1)); fi

# Memory dots: with no map the opening settings go to dot 1; a dot stored with a plain
# click comes back filled in the next run, which parks its opening settings in the
# first dot that is not kept.
shared dots
run dots_first "$vh" $'set hue 20\nclick dot 5\nok'
check dots_first 'dots[4]["state"] == 2 and dots[4]["kept"] == 1' 'dots[0]["state"] == 1 and dots[0]["kept"] == 0' \
  'all(d["state"] == 0 for d in dots[1:4] + dots[5:])' 'r["previewDot"] == 4'
run dots_second "$vh" $'ok'
check dots_second 'dots[4]["state"] == 1 and dots[4]["kept"] == 1' 'dots[0]["state"] == 2 and dots[0]["kept"] == 0' \
  'r["previewDot"] == 0'
# A plain click on a filled dot loads it and names the settings after it.
run dots_load "$vh" $'set hue 80\nclick dot 5\nok'
check dots_load 's["hue"] == 20' 's["settingsName"] == "dot 5"' 'dots[4]["state"] == 2'
# Control-click unkeeps (still filled now, empty next time); right-click clears and
# empties the well; a dot stored with Control is not kept.
run dots_unkeep "$vh" $'ctrlclick dot 5\nctrlclick dot 9\nhover dot 9\nrclick dot 9\nok'
check dots_unkeep 'dots[4]["state"] == 1 and dots[4]["kept"] == 0' 'dots[8]["state"] == 0 and dots[8]["kept"] == 0' \
  'r["previewDot"] == -1'
run dots_after_unkeep "$vh" $'ok'
check dots_after_unkeep 'dots[4]["state"] == 0 and dots[4]["kept"] == 0' 'dots[0]["state"] == 2' 'r["previewDot"] == 0'

# A state folder that cannot be made, or whose path is too long: no dot shows as filled,
# since a later click would find no settings; the dialog says why; the run goes on.
touch "$work/not-a-folder"
shared_temp="$work/not-a-folder/nowhere"
run dots_unwritable "$vh" $'click dot 5\nok'
check dots_unwritable 'rc == 0' 'all(d["state"] == 0 for d in dots)' 'r["previewDot"] == -1' \
  'any("cannot be kept: the state folder" in e and "cannot be created" in e for e in r["events"])'
long_part="$(printf 'd%.0s' $(seq 100))"
shared_temp="$work/$long_part/$long_part/$long_part"
mkdir -p "$shared_temp"
run dots_long_state "$vh" $'click dot 5\nok'
check dots_long_state 'rc == 0' 'all(d["state"] == 0 for d in dots)' \
  'any("cannot be kept" in e and "path is too long" in e for e in r["events"])'
alone

# Presets: save, then open after a change; Undo after Open brings back the settings
# before it, spare fields included.
alone
run preset_save "$vh" "$(printf 'set hue 12\nset saturation 34\nfile %s\nclick save\nok' "$work/mine.q04")"
check preset_save 's["settingsName"] == "mine.q04"'
# A cancelled save dialog renames nothing.
run preset_save_cancel "$vh" $'file cancel\nclick save\nok'
check preset_save_cancel 's["settingsName"] == "Velvet Hue settings"'
# A name with dots of its own keeps them and still gets the product's extension, so a
# preset opened as my.look.q04 and saved again stays a preset.
run preset_dotted "$vh" "$(printf 'file %s\nclick save\nok' "$work/my.look")"
check preset_dotted 's["settingsName"] == "my.look.q04"'
mkdir -p "$work/again"
run preset_dotted_again "$vh" "$(printf 'file %s\nclick load\nfile %s\nclick save\nok' "$work/my.look.q04" "$work/again/my.look")"
check preset_dotted_again 's["settingsName"] == "my.look.q04"' \
  'any("proposed \"my.look.q04\"" in e for e in r["events"])'
if [ -f "$work/my.look.q04" ] && [ -f "$work/again/my.look.q04" ] && [ ! -e "$work/again/my.look" ]; then
  passed=$((passed + 1)); else echo "FAILED: dotted preset names"; ls "$work" "$work/again"; failed=$((failed + 1)); fi
# A file name that is not UTF-8 still gives valid JSON (its bytes read as Latin-1).
run preset_latin1 "$vh" "$(printf 'file %s/caf\351\nclick save\nok' "$work")"
check preset_latin1 's["settingsName"] == "caf\u00e9.q04"'
python3 - "$work/spares.q04" <<'EOF'
import struct, sys
# A Velvet Hue preset with spare values: version 193, glue 7, spares 1..5, the four
# parameters, spareInt6, spare reals x 100, six spare words, 7, 8, no raw block,
# spareInt9, no JPEG block, vibrance.
v = [193, 7, 11, 12, 13, 14, 15, 21, 22, 23, 24, 16, 123, -50, 7, 1, 2, 3, 4, 5, 65535, 17, 18, 0, 19, 0, 66]
open(sys.argv[1], "wb").write(struct.pack(">27i", *v))
EOF
run preset_open "$vh" "$(printf 'file %s\nclick load\nok' "$work/spares.q04")"
check preset_open 's["gamma"] == 21 and s["hue"] == 22 and s["saturation"] == 23 and s["luminance"] == 24' \
  's["glue"] == 7' 's["vibrance"] == 66' 's["spareInt2"] == 12' 's["spareReals"] == [1.23, -0.5, 0.07]' \
  's["spareWords"] == [1, 2, 3, 4, 5, 65535]' 's["spareInt9"] == 19' 's["settingsName"] == "spares.q04"'
run preset_open_undo "$vh" "$(printf 'file %s\nclick load\nclick undo\nok' "$work/spares.q04")"
check preset_open_undo 's["hue"] == 50' 's["settingsName"] == "Velvet Hue settings"' 's["spareInt2"] == 0' 's["spareReals"] == [0.0, 0.0, 0.0]' \
  's["spareWords"] == [0] * 6' 's["spareInt9"] == 0'
# A file that is not a settings file changes nothing and says so; a cancelled open
# renders nothing.
printf 'short' >"$work/broken.q04"
run preset_broken "$vh" "$(printf 'set hue 9\nfile %s\nclick load\nfile cancel\nclick load\nok' "$work/broken.q04")"
check preset_broken 's["hue"] == 9' 'any("could not be read" in e for e in r["events"])' 'r["previewPaints"] == 2'

# The mouse: a slider dragged to a value commits and renders once on release; the
# preview at 100 % is panned by the hand (one pixel is one image pixel there) and stops
# at the picture's edge; zooming back out to the fit resets the pan.
run dragged "$vh" $'drag hue 75\ndrag saturation 0\nok'
check dragged 's["hue"] == 75' 's["saturation"] == 0' 'r["previewPaints"] == 3'
# 100 % keeps the centre: the 470 x 304 pane starts at (65, 48) of the 600 x 400 picture.
run panned "$vh" $'click zoom-100\npan -40 -25\nok'
check panned 'r["view"] == {"scale": 1, "panX": 65 + 40, "panY": 48 + 25}'
run panned_far "$vh" $'click zoom-100\npan -3000 -3000\nok'
check panned_far 'r["view"] == {"scale": 1, "panX": 600 - 470, "panY": 400 - 304}'
run panned_back "$vh" $'click zoom-100\npan -40 -25\nclick zoom-out\nok'
check panned_back 'r["view"] == {"scale": 2, "panX": 0, "panY": 0}'
# At the fit the whole picture shows: the hand does nothing.
run pan_at_fit "$vh" $'pan -40 -25\nok'
check pan_at_fit 'r["view"] == {"scale": 2, "panX": 0, "panY": 0}' 'r["previewPaints"] == 1'

# Hosts without a display routine show no preview; hosts that cannot sample at a
# reduced rate show it at 100 %, zoom does nothing, but the hand still pans.
run no_display "$vh" $'set hue 40\nclick zoom-100\nok' --host-lacks display
check no_display 'rc == 0' 's["hue"] == 40' 'r["previewPaints"] == 0'
run no_sampling "$vh" $'click zoom-out\nclick zoom-in\npan -30 -20\nok' --host-lacks sampling
check no_sampling 'r["view"] == {"scale": 1, "panX": 30, "panY": 20}'

# Script errors are usage errors, named by line.
printf 'set hue 10\nfrobnicate\n' >"$work/bad.script"
"$fh" dialog --plugin "$vh" --in "$small" --script "$work/bad.script" >"$work/bad.out" 2>&1
if [ $? -eq 2 ] && grep -q "line 2: unknown command" "$work/bad.out"; then
  passed=$((passed + 1)); else echo "FAILED: script error"; failed=$((failed + 1)); fi

# The help lists every script command the documentation's table lists.
"$fh" dialog --help >"$work/help.txt" 2>&1
if python3 - "$root/docs/dialog-scripts.md" "$work/help.txt" <<'EOF'
import re, sys
page = open(sys.argv[1]).read()
table = page[:page.index("```")]
commands = set()
for row in re.findall(r"^\| (.+?) \|", table, re.M):
    for code in re.findall(r"`([^`]+)`", row):
        words = code.split()
        commands.add("file peek" if words[:2] == ["file", "peek"] else words[0])
help_text = open(sys.argv[2]).read()
missing = [c for c in sorted(commands) if not re.search(r"(^|[\s|])" + re.escape(c) + r"\b", help_text)]
if missing or len(commands) < 12:
    print("  missing from --help:", missing, "of", sorted(commands)); sys.exit(1)
EOF
then passed=$((passed + 1)); else echo "FAILED: dialog --help"; failed=$((failed + 1)); fi

# What only the real window can do is refused on Linux, by line, not skipped.
for line in "screenshot $work/x.png" "repaint 3" "file peek a.q04 $work/a.png"; do
  printf 'set hue 10\n%s\nok\n' "$line" >"$work/window_only.script"
  "$fh" dialog --plugin "$vh" --in "$small" --script "$work/window_only.script" >"$work/window_only.out" 2>&1
  rc=$?
  if [ $rc -eq 2 ] && grep -q "line 2: .*needs the real window" "$work/window_only.out"; then
    passed=$((passed + 1)); else echo "FAILED: window-only '$line' (exit $rc)"; cat "$work/window_only.out"; failed=$((failed + 1)); fi
done

# Whatever keeps a script from being played exits 2 and says why: a NUL byte (with its
# line), a folder, a missing file, a script over 1 MiB, and more steps than a script may
# hold (read in bounded memory: a million short lines do not take a gigabyte).
printf 'set hue 10\nok\0\nfrobnicate\n' >"$work/nul.script"
mkdir -p "$work/script-folder"
head -c 1100000 /dev/zero | tr '\0' '#' >"$work/huge.script"
yes ok | head -n 300000 >"$work/many.script"
while read -r script text; do
  /usr/bin/time -f '%M' -o "$work/script.kb" "$fh" dialog --plugin "$vh" --in "$small" \
    --script "$script" >"$work/script.out" 2>&1
  status=$?
  if [ $status -eq 2 ] && grep -qF -- "$text" "$work/script.out" &&
     [ "$(tail -1 "$work/script.kb")" -lt 400000 ]; then
    passed=$((passed + 1)); else
    echo "FAILED: script $script: exit $status, $(tail -1 "$work/script.kb") KB, wanted '$text' in:"
    cat "$work/script.out"; failed=$((failed + 1)); fi
done <<SCRIPTS
$work/nul.script line 2: a NUL byte
$work/script-folder Is a directory
$work/missing.script No such file or directory
$work/huge.script is over 1 MiB
$work/many.script line 20001: a script has at most 20000 steps
SCRIPTS

# A memory dot whose file cannot be read says so and changes nothing: not the settings,
# not their name, not the selection.
shared damaged_dot
run damaged_dot_keep "$vh" $'set hue 20\nclick dot 5\nok'
printf 'not settings' >"$shared_temp/Velvet Hue A memory dot 4.q04"
run damaged_dot_click "$vh" $'set hue 70\nclick dot 5\nok'
check damaged_dot_click 's["hue"] == 70' 's["settingsName"] != "dot 5"' 'dots[4]["state"] == 1' \
  'any("Memory dot 5 could not be read" in e for e in r["events"])'
alone

# A full disk (a small tmpfs, as root) at every write of a dialog run: the preset, the
# dot, the PSD export, the cached settings and the output. The earlier files stay whole,
# the dialog says what failed, and nothing half-written is left.
full="$work/full"
mkdir -p "$full"
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=8m tmpfs "$full" 2>/dev/null; then
  mkdir -p "$full/state"
  shared_temp="$full/state"
  run full_before "$vh" "set hue 20
click dot 5
file $full/look.q04
click save
file $full/look.psd
click psd
ok" --out "$full/out.png"
  mkdir -p "$work/full-copy"; cp -a "$full/." "$work/full-copy/"
  head -c 16m /dev/zero >"$full/filler" 2>/dev/null
  run full_after "$vh" "set hue 70
click dot 7
file $full/look.q04
click save
file $full/look.psd
click psd
ok" --out "$full/out.png"
  check full_after 'rc == 1' 'dots[6]["state"] == 0' \
    'any("could not be saved" in e for e in r["events"])' \
    'any("PSD file" in e and "could not be written" in e for e in r["events"])'
  rm -f "$full/filler"
  if diff -r "$work/full-copy" "$full" >"$work/full.diff" 2>&1 ||
     ! grep -v -e 'cached settings' -e 'memdot map' -e 'undo' "$work/full.diff" | grep -q .; then
    passed=$((passed + 1)); else
    echo "FAILED: a full disk changed or left files:"; cat "$work/full.diff"; failed=$((failed + 1)); fi
  if [ -z "$(find "$full" -name '*tallow-tmp*' -o -name '* undo *')" ]; then passed=$((passed + 1)); else
    echo "FAILED: a full disk left temporary files"; find "$full"; failed=$((failed + 1)); fi
  umount "$full"
else
  echo "dialog scripts: full disk NOT RUN (needs root and tmpfs)"
fi
alone

# Four runs at once on the same state folder, preset and output: each keeps its own dot
# and all four stay kept; the preset and the output are each wholly one run's; no undo
# or temporary file is left behind.
shared concurrent
for n in 1 2 3 4; do
  run "concurrent_$n" "$vh" "set hue $((n * 20))
click dot $((n * 3))
file $work/concurrent.q04
click save
ok" --out "$work/concurrent.png" &
done
wait
run concurrent_after "$vh" $'ok'
check concurrent_after 'all(dots[3 * n - 1]["kept"] == 1 for n in (1, 2, 3, 4))'
if "$fh" preset show "$work/concurrent.q04" | grep -Eq '^ *hue +(20|40|60|80)$' &&
   "$fh" convert "$work/concurrent.png" "$work/concurrent-check.png" &&
   [ -z "$(ls "$work" "$shared_temp" | grep -e '\.tmp' -e ' undo ')" ]; then
  passed=$((passed + 1)); else
  echo "FAILED: concurrent runs left a mixed or stray file"; ls "$work" "$shared_temp"; failed=$((failed + 1)); fi
alone

echo "dialog scripts: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
