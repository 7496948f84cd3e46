#!/usr/bin/env bash
# `filterhost.exe dialog` plays a script against a real Win32 dialog under Wine, on an X
# server of its own: a small module with a real dialog (tests/filterhost_host) logs what
# its window received, and each case checks that log, the exit status, the player's
# messages and the files it wrote (answers to the save dialog, screenshots).
# Usage: tests/cli/dialog_player.sh ROOT [BUILD (win64, the default, or win32)]
set -uo pipefail
root="$1"; build="${2:-win64}"
source "$root/scripts/wine-session.sh"
loader="$WINE64_LOADER"
[ "$build" = win32 ] && loader=wine
fh="$root/build/$build/filterhost/filterhost.exe"
module="$root/build/$build/tests/filterhost_host/fake_dialog_module.8bf"
sample="$root/resources/samples/coffee.png"
work="$(mktemp -d /tmp/tallowmere-player.XXXXXX)"
trap 'wine_session_stop; rm -rf "$work"' EXIT
wine_display_session_start || exit 1
# Wine sees the Linux file system as drive Z:.
windows_work="Z:${work//\//\\}"

passed=0; failed=0
# run NAME SCRIPT [extra args...]: the report goes to $work/NAME.json, standard error
# (without Wine's own notes) to $work/NAME.err, the exit status to $work/NAME.rc.
run() {
  local name="$1" script="$2"; shift 2
  printf '%s\n' "$script" >"$work/$name.script"
  "$loader" "$fh" dialog --plugin "$module" --in "$sample" --script "$work/$name.script" --json "$@" \
    2>&1 >"$work/$name.json" | tr -d '\r' | grep -v '^wine: ' >"$work/$name.err"
  echo "${PIPESTATUS[0]}" >"$work/$name.rc"
  tr -d '\r' <"$work/$name.json" >"$work/$name.json.tmp" && mv "$work/$name.json.tmp" "$work/$name.json"
}

# check NAME PYTHON-EXPRESSION...: each must hold over r (the report, or {} without
# one), rc, err (standard error), ww (the folder as Wine names it) and pixels(PPM file),
# the list of a picture's (red, green, blue) pixels.
check() {
  local name="$1"; shift
  if python3 - "$work/$name.json" "$(cat "$work/$name.rc")" "$work/$name.err" "$windows_work" "$@" <<'EOF'
import json, sys
try:
    r = json.load(open(sys.argv[1]))
except Exception:
    r = {}
rc, err, ww = int(sys.argv[2]), open(sys.argv[3]).read(), sys.argv[4]
def pixels(path):
    data = open(path, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:  # P6, width, height, maximum
        while data[at:at + 1].isspace(): at += 1
        start = at
        while not data[at:at + 1].isspace(): at += 1
        fields.append(data[start:at])
    body = data[at + 1:]
    return [tuple(body[i:i + 3]) for i in range(0, len(body) - 2, 3)]
bad = [e for e in sys.argv[5:] if not eval(e)]
for e in bad:
    print("  does not hold:", e)
if bad:
    print("  rc:", rc, "\n  events:", r.get("events"), "\n  stderr:", err)
sys.exit(1 if bad else 0)
EOF
  then passed=$((passed + 1)); else echo "FAILED: $name"; failed=$((failed + 1)); fi
}

# Mouse input to the dialog itself carries its point and key flags, and the key state
# agrees with them; a drag travels with the button held. The script ends with OK,
# clicked on the real button.
run pointer $'click 40 150\nrclick 41 151\nctrlclick 42 152\nhover 43 153\ndrag 50 160 40 -20'
# A hover also rests the screen's pointer there, and the system may report that move
# too: repeats of one move are one.
check pointer 'rc == 0' 'r["result"] == 0' '[e for i, e in enumerate(r["events"]) if i == 0 or e != r["events"][i - 1]] == [
  "move 40,150", "ldown 40,150 +left", "lup 40,150",
  "move 41,151", "rdown 41,151 +right", "rup 41,151",
  "move 42,152 +ctrl", "ldown 42,152 +left +ctrl", "lup 42,152 +ctrl",
  "move 43,153",
  "move 50,160", "ldown 50,160 +left", "move 60,155 +left", "move 70,150 +left",
  "move 80,145 +left", "move 90,140 +left", "lup 90,140", "ok"]'

# A disabled button takes no click: the dialog beneath it gets the mouse.
run disabled $'press 106'
check disabled 'rc == 0' 'r["events"] == ["move 330,113", "ldown 330,113 +left", "lup 330,113", "ok"]'

# Typing replaces the box's text (an empty text clears it); a list pick is announced.
run typing $'type 101 hello\ntype 101\nset 101 42\nchoose 102 3'
check typing 'rc == 0' 'r["edit"] == "42"' 'r["list"] == 2' 'r["events"] == ["list 2", "ok"]'
run cleared $'type 101 hello\ntype 101'
check cleared 'rc == 0' 'r["edit"] == ""'

# The save dialog takes the queued answer; an empty answer, or none, cancels it; an
# existing file's replace question is confirmed.
: >"$work/exists.txt"
run files "file $windows_work\\new.txt
press 103
file
press 103
press 103
file $windows_work\\exists.txt
press 103"
check files 'rc == 0' 'r["events"] == ["saved " + ww + "\\new.txt", "save cancelled", "save cancelled",
  "saved " + ww + "\\exists.txt", "ok"]' '"line 5: the file dialog \"Save As\" came with no file answer queued" in err'

# A message box is closed with its text on standard error; an About box stays open
# beside the dialog until the script ends.
run boxes $'press 104\npress 105'
check boxes 'rc == 0' 'r["events"] == ["message 1", "about 1", "ok"]' \
  '"line 1: message \"Fake Dialog\": Nothing to see here" in err'

# Cancel ends the dialog with the host's cancel code; steps after it are not played.
run cancel $'type 101 abc\npress 2\nhover 1 1'
check cancel 'rc == 3' 'r["result"] == -128' 'r["events"] == ["cancel"]' \
  '"the dialog closed before line 3 was played" in err'

# A step naming a control the dialog lacks fails the run, and the dialog is cancelled.
run missing $'type 999 abc'
check missing 'rc == 1' '"line 1: the dialog has no control 999" in err'

# Repaints tell the GDI object count when asked.
run repaint $'repaint 3' --gdi-report
check repaint 'rc == 0' '"line 1: GDI objects before 3 repaints: " in err'

# The screenshot holds the whole window: what the dialog painted (a red square of
# 60 x 60) and what it showed through the host's displayPixels (green, 40 x 30).
run screenshot "screenshot $work/shot.png"
if /usr/bin/convert "$work/shot.png" -depth 8 "$work/shot.ppm" 2>"$work/convert.err"; then :; fi
check screenshot 'rc == 0' "pixels('$work/shot.ppm').count((255, 0, 0)) == 3600" \
  "pixels('$work/shot.ppm').count((0, 200, 0)) == 1200"

echo "dialog player ($build): $passed passed, $failed failed"
[ "$failed" -eq 0 ]
