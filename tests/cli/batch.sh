#!/usr/bin/env bash
# `filterhost batch` over folders of photos: a damaged file among good ones is named and
# skipped while the others are written, outputs follow --format and --recursive,
# --skip-existing leaves finished files, usage errors stop before any file, and Ctrl-C
# stops the batch at once without leaving a partial file.
# Usage: tests/cli/batch.sh ROOT
set -uo pipefail
root="$1"
fh="$root/build/native/filterhost/filterhost"
vh="$root/build/native/modules/Velvet Hue-168.so"
gw="$root/build/native/modules/Grain Wreck-168.so"
sample="$root/resources/samples/coffee.png"
work="$(mktemp -d /tmp/tallowmere-batch.XXXXXX)"
export TMPDIR="$work"
trap 'rm -rf "$work"' EXIT
convert=/usr/bin/convert

passed=0; failed=0
check() {
  if [ "$2" = "$3" ]; then
    passed=$((passed + 1))
  else
    echo "FAILED: $1: wanted '$2', got '$3'"
    failed=$((failed + 1))
  fi
}
listing() { (cd "$1" && find . -type f | sort | tr '\n' ' '); }

mkdir -p "$work/in/trip" "$work/out"
for i in 1 2 3; do $convert "$sample" -modulate 100,100,$((90 + i * 5)) "$work/in/p$i.jpg"; done
head -c 9000 "$work/in/p1.jpg" >"$work/in/damaged.jpg"
$convert "$sample" "$work/in/trip/c.png"
echo "not a picture" >"$work/in/notes.txt"

"$fh" batch --plugin "$vh" --out-dir "$work/out" --param hue=30 --jobs 2 "$work/in" 2>"$work/stderr"
check "a damaged file fails the batch" "1" "$?"
check "the damaged file is named" "1" "$(grep -c "failed: $work/in/damaged.jpg: corrupt JPEG" "$work/stderr")"
check "the good files are written, the damaged one not" "./p1.jpg ./p2.jpg ./p3.jpg " "$(listing "$work/out")"
check "summary" "1" "$(grep -c '3 done, 1 failed' "$work/stderr")"
"$fh" apply --plugin "$vh" --in "$work/in/p2.jpg" --out "$work/single.jpg" --param hue=30 --no-progress
cmp -s "$work/single.jpg" "$work/out/p2.jpg"
check "a batch output is what apply writes" "0" "$?"

rm -rf "$work/out"; mkdir "$work/out"
"$fh" batch --plugin "$gw" --out-dir "$work/out" --format png --recursive "$work/in/p1.jpg" "$work/in/trip" "$work/in/p3.jpg" 2>"$work/stderr"
check "files and folders, --format" "0 ./c.png ./p1.png ./p3.png " "$? $(listing "$work/out")"
rm -rf "$work/out"
"$fh" batch --plugin "$gw" --out-dir "$work/out" --format tif --recursive "$work/in" 2>"$work/stderr"
check "--recursive repeats the folders" "1 ./p1.tif ./p2.tif ./p3.tif ./trip/c.tif " "$? $(listing "$work/out")"
touch -d "2001-01-01" "$work/out/p2.tif"; rm "$work/out/p3.tif"
"$fh" batch --plugin "$gw" --out-dir "$work/out" --format tif --skip-existing "$work/in/p2.jpg" "$work/in/p3.jpg" 2>"$work/stderr"
check "--skip-existing" "0 2001 1" "$? $(date -r "$work/out/p2.tif" +%Y) $(grep -c '1 done, 0 failed, 1 skipped' "$work/stderr")"

# Usage errors are found once, before any file runs.
rm -rf "$work/out"
"$fh" batch --plugin "$vh" --out-dir "$work/out" --depth 32 "$work/in/p1.jpg" 2>"$work/stderr"
check "--depth 32 to JPEG is refused first" "2 1 no" "$? $(grep -c "try 'filterhost batch --help'" "$work/stderr") $([ -e "$work/out" ] && echo yes || echo no)"
"$fh" batch --plugin "$vh" --out-dir "$work/out" --jobs 1 --param bogus=1 "$work/in" 2>"$work/stderr"
check "an unknown --param stops the batch once" "2 1 " "$? $(grep -c "unknown parameter 'bogus'" "$work/stderr") $(listing "$work/out")"
"$fh" batch --plugin "$vh" --out-dir "$work/out" --jobs 0 "$work/in" 2>/dev/null
check "--jobs 0" "2" "$?"
"$fh" batch --plugin "$vh" --out-dir "$work/out" "$work/in/p1.jpg" "$work/in/trip/../p1.jpg" 2>/dev/null
check "two inputs of one name" "1" "$?"

# Ctrl-C: large pictures through the slower filter, interrupted early. The batch ends
# at once with status 3 and leaves only whole files (no temporary ones) behind.
mkdir -p "$work/big"
$convert "$sample" -resize 4000x2700! "$work/big/b1.jpg"
for i in 2 3 4 5 6; do cp "$work/big/b1.jpg" "$work/big/b$i.jpg"; done
rm -rf "$work/out"
"$fh" batch --plugin "$gw" --out-dir "$work/out" --jobs 2 "$work/big" 2>"$work/stderr" &
pid=$!
sleep 1.5
kill -INT $pid
started=$(date +%s%N)
wait $pid
status=$?
took=$(( ($(date +%s%N) - started) / 1000000 ))
check "Ctrl-C: status" "3" "$status"
check "Ctrl-C: stops at once" "yes" "$([ "$took" -lt 3000 ] && echo yes || echo "no ($took ms)")"
check "Ctrl-C: no temporary files" "" "$(find "$work/out" -type f ! -name 'b*.jpg')"
for f in "$work"/out/*.jpg; do
  [ -e "$f" ] || continue
  /usr/bin/identify -regard-warnings "$f" >/dev/null 2>&1
  check "Ctrl-C: $f is whole" "0" "$?"
done
check "Ctrl-C: no children left" "" "$(pgrep -P $pid 2>/dev/null)"

echo "batch: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
