#!/usr/bin/env bash
# Times Velvet Hue in two builds (say, the last merged one and build/native) on bench/
# run.sh's cached 24-megapixel PAMs, alternating the two so that a busy neighbour slows
# both alike; the best of BENCH_RUNS (default 5) counts. GraphicsMagick is timed in the
# same rounds when it is installed.
#   bench/compare_speed.sh BASE_FILTERHOST BASE_MODULE
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BENCH_BUILD:-$root/build/native}"
data="${BENCH_DATA:-$root/build/bench}"
runs="${BENCH_RUNS:-5}"
[ $# -eq 2 ] || { sed -n 2,7p "$0"; exit 2; }
declare -A filterhost=([base]="$1" [new]="$build/filterhost/filterhost")
declare -A module=([base]="$2" [new]="$build/modules/Velvet Hue-168.so")
params=(--param hue=62 --param saturation=40 --param luminance=55 --param gamma=58)
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

# Appends "LABEL SECONDS" for one run of a command.
timed() {
  local label="$1" start end
  shift
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$label $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')" >>"$out/times"
}

for ((i = 0; i < runs; i++)); do
  for depth in 8 16; do
    in="$data/rgb$depth.pam"
    for build_name in base new; do
      timed "$build_name $depth convert" "${filterhost[$build_name]}" convert "$in" "$out/c.pam"
      for glue in normal color; do
        timed "$build_name $depth $glue" "${filterhost[$build_name]}" apply \
          --plugin "${module[$build_name]}" --in "$in" --out "$out/a.pam" "${params[@]}" \
          --glue "$glue" --no-progress
      done
    done
    [ -x /usr/bin/gm ] && timed "gm $depth modulate" /usr/bin/gm convert "$in" -modulate 110,80,60 "$out/g.pam"
  done
done

# Best times; the filter is the apply less the faster of the two builds' load + save.
awk '
  { key = $1 " " $2 " " $3; if (!(key in best) || $4 < best[key]) best[key] = $4 }
  END {
    printf "%-8s %-6s %-7s %8s %8s %10s %9s\n", "build", "depth", "glue", "apply", "filter", "filter MP/s", "apply/GM"
    for (d = 8; d <= 16; d += 8) {
      c = best["base " d " convert"]
      if (best["new " d " convert"] < c) c = best["new " d " convert"]
      g = best["gm " d " modulate"]
      for (b = 0; b < 2; ++b) {
        name = b ? "new" : "base"
        for (k = 0; k < 2; ++k) {
          glue = k ? "color" : "normal"
          a = best[name " " d " " glue]
          f = a - c
          mps = f > 0 ? sprintf("%.1f", 24.0 / f) : "-"
          ratio = g > 0 ? sprintf("%.2fx", a / g) : "-"
          printf "%-8s %-6s %-7s %7.3fs %7.3fs %10s %9s\n", name, d "-bit", glue, a, f, mps, ratio
        }
      }
      peer = g > 0 ? sprintf("%.3fs", g) : "not installed"
      printf "load+save %.3fs, GraphicsMagick %s\n", c, peer
    }
  }' "$out/times"
