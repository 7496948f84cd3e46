#!/usr/bin/env bash
# Grain Wreck's output on the bench's 24-megapixel pictures, byte for byte against
# another build (say, main's, built in a folder of its own), so that a change made for
# speed or memory is known to leave every pixel as it was:
#   bench/same_output_grain_wreck.sh REFERENCE_BUILD [BUILD]
# BUILD defaults to build/native; the pictures are those bench/run.sh makes in
# BENCH_DATA (default build/bench): run `bench/run.sh grain_wreck` once first.
# Prints one line per case and "N passed, N failed"; exits non-zero on any difference.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
reference="${1:?usage: bench/same_output_grain_wreck.sh REFERENCE_BUILD [BUILD]}"
build="${2:-$root/build/native}"
data="${BENCH_DATA:-$root/build/bench}"
work="$(mktemp -d "${TMPDIR:-/tmp}/gw-same.XXXXXX")"
trap 'rm -rf "$work"' EXIT

for file in "$data/rgb8.pam" "$data/rgb16.pam"; do
  [ -s "$file" ] || { echo "same_output: $file is missing: run bench/run.sh grain_wreck first" >&2; exit 1; }
done
module() { echo "$1/modules/Grain Wreck-168.so"; }
for b in "$reference" "$build"; do
  [ -x "$b/filterhost/filterhost" ] && [ -f "$(module "$b")" ] ||
    { echo "same_output: $b has no filterhost or Grain Wreck module" >&2; exit 1; }
done

passed=0 failed=0
check() {
  local name="$1" in="$2"; shift 2
  local b
  for b in reference build; do
    local dir="$reference"
    [ $b = build ] && dir="$build"
    "$dir/filterhost/filterhost" apply --no-progress --plugin "$(module "$dir")" --in "$in" \
      --out "$work/$name-$b.pam" "$@"
  done
  if cmp -s "$work/$name-reference.pam" "$work/$name-build.pam"; then
    echo "same:      $name ($*)"
    passed=$((passed + 1))
  else
    echo "DIFFERENT: $name ($*)"
    failed=$((failed + 1))
  fi
  rm -f "$work/$name-reference.pam" "$work/$name-build.pam"
}

# The bench's case, each palette, radius 0 (a blur at level 0), coarse blocks, another
# glue, and 16-bit samples.
check eight-colours "$data/rgb8.pam" --param colors=2
check black-white "$data/rgb8.pam"
check greys "$data/rgb8.pam" --param colors=3 --param radius=70 --param coarseness=20 \
  --param range=80 --param sharpen=60
check radius-0 "$data/rgb8.pam" --param colors=2 --param radius=0 --param sharpen=100 \
  --param range=10 --glue overlay
check sixteen-bit "$data/rgb16.pam" --param colors=2 --param radius=40 --param coarseness=10
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
