#!/usr/bin/env bash
# Checks that a build's Velvet Hue gives the same bytes as another (e.g. the last merged)
# build on bench/run.sh's 24-megapixel pictures: 8- and 16-bit, several glue modes and
# settings.
#   bench/same_output_velvet_hue.sh BASE_FILTERHOST BASE_MODULE [PICTURE...]
# The build under test is BENCH_BUILD (default build/native); the pictures default to
# bench/run.sh's cached PAMs (run it once to make them).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BENCH_BUILD:-$root/build/native}"
data="${BENCH_DATA:-$root/build/bench}"
[ $# -ge 2 ] || { sed -n 2,7p "$0"; exit 2; }
base_fh="$1" base_module="$2"
shift 2
pictures=("$@")
[ ${#pictures[@]} -gt 0 ] || pictures=("$data/rgb8.pam" "$data/rgb16.pam")
fh="$build/filterhost/filterhost"
module="$build/modules/Velvet Hue-168.so"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

settings=(
  "hue=62 saturation=40 luminance=55 gamma=58"
  "hue=50 saturation=50 luminance=50 gamma=50"
  "hue=13 saturation=100 luminance=20 gamma=90"
  "hue=97 saturation=0 luminance=100 gamma=5"
)
failed=0
for picture in "${pictures[@]}"; do
  for glue in normal color luminance multiply; do
    for setting in "${settings[@]}"; do
      params=()
      for p in $setting; do params+=(--param "$p"); done
      "$base_fh" apply --plugin "$base_module" --in "$picture" --out "$out/base.pam" \
        "${params[@]}" --glue "$glue" --no-progress >/dev/null
      "$fh" apply --plugin "$module" --in "$picture" --out "$out/new.pam" \
        "${params[@]}" --glue "$glue" --no-progress >/dev/null
      if cmp -s "$out/base.pam" "$out/new.pam"; then
        echo "same       $(basename "$picture") glue $glue, $setting"
      else
        echo "DIFFERENT  $(basename "$picture") glue $glue, $setting"
        failed=1
      fi
    done
  done
done
exit $failed
