#!/usr/bin/env bash
# Speed checks of the filters against their targets, one section per product:
#   bench/run.sh [SECTION...]        sections: velvet_hue grain_wreck settings psd tiff batch
#                                    (default: all)
# Each section times filterhost on generated 24-megapixel pictures (8- and 16-bit RGB,
# PAM and deflate TIFF) against ImageMagick (and, for Velvet Hue, GraphicsMagick) on the
# same file and against filterhost's own load + save, and prints a table with the targets.
#
# Environment: BENCH_BUILD (build folder, default build/native, configured as Release
# when missing), BENCH_DATA (picture cache, default build/bench), BENCH_RUNS (timings
# per figure, the best counts; default 3), TALLOW_JOBS (build jobs, default 2).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BENCH_BUILD:-$root/build/native}"
data="${BENCH_DATA:-$root/build/bench}"
runs="${BENCH_RUNS:-3}"
jobs="${TALLOW_JOBS:-2}"
# The real ImageMagick: a plain `convert` on PATH may be a stand-in. Debian reaches it
# through the alternatives link /usr/bin/convert; its versioned binary serves without it.
magick=/usr/bin/convert
[ -x "$magick" ] || magick=/usr/bin/convert-im6.q16
graphicsmagick=/usr/bin/gm  # Velvet Hue's whole apply is held against it too
width=6000
height=4000
megapixels=$(awk -v w=$width -v h=$height 'BEGIN { printf "%.1f", w * h / 1e6 }')

fail() { echo "bench: $*" >&2; exit 1; }

[ -x "$magick" ] || fail "ImageMagick is missing ($magick): apt-get install imagemagick"

# ---- build -------------------------------------------------------------------------------

build_targets() {
  if [ ! -f "$build/build.ninja" ]; then
    echo "== configuring $build (Release)"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  local type
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
  [ "$type" = Release ] || echo "bench: warning: $build is a '$type' build; the figures want Release" >&2
  echo "== building $*"
  cmake --build "$build" -j "$jobs" --target "$@" >"$data/build.log" 2>&1 ||
    { tail -30 "$data/build.log"; fail "build failed (log: $data/build.log)"; }
}

# ---- pictures ----------------------------------------------------------------------------

# A 16-bit picture with content everywhere: four-corner colour gradients, a blotchy
# texture laid over them and fine noise. The 8-bit one is the same picture reduced.
# The TIFFs are written by filterhost (deflate), the form apply writes them in.
make_pictures() {
  local fh="$build/filterhost/filterhost"
  if [ ! -s "$data/rgb16.pam" ]; then
    echo "== generating a ${width}x${height} test picture (once; cached in $data)"
    "$magick" -size ${width}x${height} xc: \
      -sparse-color Bilinear "0,0 #c0392b $((width - 1)),0 #f1c40f 0,$((height - 1)) #2c3e50 $((width - 1)),$((height - 1)) #1abc9c" \
      \( -size $((width / 8))x$((height / 8)) xc:gray50 -seed 7 -attenuate 3 +noise Gaussian \
         -blur 0x1.5 -resize ${width}x${height}! \) -compose Overlay -composite \
      -seed 11 -attenuate 0.5 +noise Gaussian -depth 16 -type TrueColor "pam:$data/rgb16.pam.part"
    mv "$data/rgb16.pam.part" "$data/rgb16.pam"
  fi
  if [ ! -s "$data/rgb8.pam" ]; then
    "$magick" "$data/rgb16.pam" -depth 8 "pam:$data/rgb8.pam.part"
    mv "$data/rgb8.pam.part" "$data/rgb8.pam"
  fi
  local depth
  for depth in 8 16; do
    if [ ! -s "$data/rgb$depth.tif" ]; then
      "$fh" convert "$data/rgb$depth.pam" "$data/rgb$depth.part.tif"
      mv "$data/rgb$depth.part.tif" "$data/rgb$depth.tif"
    fi
  done
}

# ---- timing ------------------------------------------------------------------------------

# Runs a command BENCH_RUNS times and prints the best wall time in seconds.
best_time() {
  local best="" i start end
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s.%N)
    "$@" >/dev/null 2>"$data/last_error.log" ||
      { cat "$data/last_error.log" >&2; fail "failed: $*"; }
    end=$(date +%s.%N)
    best=$(awk -v s="$start" -v e="$end" -v b="$best" 'BEGIN { t = e - s; if (b == "" || t < b) b = t; printf "%.3f", b }')
  done
  echo "$best"
}

mps() { awk -v mp="$megapixels" -v t="$1" 'BEGIN { if (t > 0) printf "%.1f", mp / t; else printf "inf" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else printf "-" }'; }
at_least() { awk -v v="$1" -v t="$2" 'BEGIN { print (v + 0 >= t + 0 ? "PASS" : "MISS") }'; }
below() { awk -v v="$1" -v t="$2" 'BEGIN { print (v + 0 < t + 0 ? "PASS" : "MISS") }'; }
# "<=Lx PASS" when time A is at most L times time B; no verdict without both times.
at_most_times() {
  awk -v a="$1" -v b="$2" -v l="$3" \
    'BEGIN { printf "<=%sx %s", l, (a == "-" || b + 0 <= 0 ? "-" : a + 0 <= l * b ? "PASS" : "MISS") }'
}

table_header() {
  printf '%-26s %8s %8s %8s | %8s %9s %-10s | %8s %8s %9s %-9s\n' \
    "case" "load+sv" "apply" "IM" "filt MP/s" "filt/IM" "target" "app MP/s" "IM MP/s" "apply/IM" "target"
  printf '%s\n' "$(printf '%.0s-' {1..132})"
}

# One row: the filter's own speed is the apply time less filterhost's load + save.
# filter_target: the minimum filter MP/s, or "-" for none.
table_row() {
  local label="$1" convert_s="$2" apply_s="$3" magick_s="$4" filter_target="$5"
  local filter_s filter_mps apply_mps magick_mps filter_check="-"
  filter_s=$(awk -v a="$apply_s" -v c="$convert_s" 'BEGIN { printf "%.3f", a - c }')
  filter_mps=$(mps "$filter_s")
  apply_mps=$(mps "$apply_s")
  magick_mps=$(mps "$magick_s")
  [ "$filter_target" = "-" ] || filter_check=">=$filter_target $(at_least "$filter_mps" "$filter_target")"
  printf '%-26s %7ss %7ss %7ss | %8s %9s %-10s | %8s %8s %9s %-9s\n' \
    "$label" "$convert_s" "$apply_s" "$magick_s" "$filter_mps" "$(ratio "$magick_s" "$filter_s")" \
    "$filter_check" "$apply_mps" "$magick_mps" "$(ratio "$magick_s" "$apply_s")" \
    "<IM $(below "$apply_s" "$magick_s")"
}

# ---- Velvet Hue --------------------------------------------------------------------------

bench_velvet_hue() {
  local fh="$build/filterhost/filterhost"
  local module="$build/modules/Velvet Hue-168.so"
  local out="$data/out"
  mkdir -p "$out"
  local params=(--param hue=62 --param saturation=40 --param luminance=55 --param gamma=58)

  echo
  echo "Velvet Hue on a ${width} x ${height} (${megapixels} MP) RGB picture, best of $runs;"
  echo "hue 62, saturation 40, luminance 55, gamma 58 against ImageMagick -modulate 110,80,60."
  echo "load+sv: filterhost convert IN OUT; filt: apply less load+sv; ratios are speed against IM."
  table_header
  local depth format ext convert_s magick_s gm_s apply_s glue target
  local gm_rows=()
  for depth in 8 16; do
    for format in PAM TIFF; do
      ext=$([ "$format" = PAM ] && echo pam || echo tif)
      local in="$data/rgb$depth.$ext"
      convert_s=$(best_time "$fh" convert "$in" "$out/convert.$ext")
      magick_s=$(best_time "$magick" "$in" -modulate 110,80,60 "$out/magick.$ext")
      gm_s=-
      [ -x "$graphicsmagick" ] &&
        gm_s=$(best_time "$graphicsmagick" convert "$in" -modulate 110,80,60 "$out/gm.$ext")
      for glue in normal color; do
        apply_s=$(best_time "$fh" apply --plugin "$module" --in "$in" --out "$out/apply.$ext" \
          "${params[@]}" --glue "$glue" --no-progress)
        case "$depth-$glue" in
          8-normal) target=140 ;;
          8-color) target=60 ;;
          16-normal) target=100 ;;
          *) target=- ;;
        esac
        table_row "$depth-bit $format, glue $glue" "$convert_s" "$apply_s" "$magick_s" "$target"
        gm_rows+=("$depth-bit $format, glue $glue|$apply_s|$gm_s")
      done
    done
  done
  rm -rf "$out"

  echo
  echo "The whole apply against GraphicsMagick's convert -modulate 110,80,60 (load and save included)"
  if [ ! -x "$graphicsmagick" ]; then
    echo "GraphicsMagick is missing ($graphicsmagick): apt-get install graphicsmagick"
  else
    printf '%-26s %8s %8s %9s  %-14s\n' "case" "apply" "GM" "apply/GM" "target"
    local row label
    for row in "${gm_rows[@]}"; do
      IFS='|' read -r label apply_s gm_s <<<"$row"
      printf '%-26s %7ss %7ss %9s  %-14s\n' "$label" "$apply_s" "$gm_s" \
        "$(awk -v a="$apply_s" -v g="$gm_s" 'BEGIN { printf "%.2fx", a / g }')" \
        "<=0.50x $(awk -v a="$apply_s" -v g="$gm_s" 'BEGIN { print (a <= 0.5 * g ? "PASS" : "MISS") }')"
    done
  fi

  echo
  echo "Preview: one render of the 474 x 308 pane at the fit reduction and at 100 % (in one process)"
  local report
  report=$("$build/bench/preview_latency" --benchmark_color=false 2>/dev/null) ||
    fail "preview_latency failed"
  printf '%-26s %10s %10s  %-14s\n' "case" "best" "median" "target"
  # Benchmark names: PreviewRender/GLUE/ACTUAL_SIZE/...; glue 1 is normal, 15 color.
  echo "$report" | awk '
    function ms(value, unit) {
      if (unit == "us") return value / 1000
      if (unit == "ns") return value / 1e6
      if (unit == "s") return value * 1000
      return value
    }
    function key() { split($1, part, "/"); return (part[2] == 1 ? "normal" : "color") "/" part[3] }
    /^PreviewRender\/.*_median / { median[key()] = ms($2, $3) }
    /^PreviewRender\/.*_min / {
      k = key()
      best[k] = ms($2, $3)
      match($0, /scale=[0-9]+/); scale[k] = substr($0, RSTART + 6, RLENGTH - 6)
    }
    END {
      for (i = 0; i < 4; ++i) {
        k = (i % 2 == 0 ? "normal" : "color") "/" int(i / 2)
        split(k, part, "/")
        limit = part[2] == 1 ? 4 : 8
        if (!(k in best)) { printf "%-26s %10s\n", "preview, glue " part[1], "no result"; continue }
        printf "%-26s %7.1f ms %7.1f ms  <%d ms %s\n", "preview 1/" scale[k] ", glue " part[1],
               best[k], median[k], limit, (best[k] < limit ? "PASS" : "MISS")
      }
    }'
}

# ---- Grain Wreck ------------------------------------------------------------------------

# Best real time in milliseconds of one benchmark of a Google Benchmark report.
benchmark_ms() {
  echo "$1" | awk -v name="$2" '
    function ms(value, unit) {
      if (unit == "us") return value / 1000
      if (unit == "ns") return value / 1e6
      if (unit == "s") return value * 1000
      return value
    }
    index($1, name "/") == 1 && $1 ~ /_min$/ { printf "%.1f", ms($2, $3); found = 1 }
    END { if (!found) printf "-" }'
}

bench_grain_wreck() {
  local fh="$build/filterhost/filterhost"
  local module="$build/modules/Grain Wreck-168.so"
  local out="$data/out"
  local in="$data/rgb8.pam"
  mkdir -p "$out"
  local params=(--param colors=2 --param radius=30 --param coarseness=0 --param range=45
                --param sharpen=25)

  # The eight colours of the "8 colors" palette, for ImageMagick's -remap.
  local palette="$out/palette8.png"
  "$magick" -size 1x1 xc:white xc:black xc:red xc:lime xc:blue xc:cyan xc:magenta xc:yellow \
    +append "$palette"
  # -scale 50% until a single pixel is left: the whole reduced stack of a pyramid.
  local halvings=() w=$width h=$height
  while [ "$w" -gt 1 ] || [ "$h" -gt 1 ]; do
    halvings+=(-scale 50%)
    w=$(((w + 1) / 2))
    h=$(((h + 1) / 2))
  done

  echo
  echo "Grain Wreck on the ${width} x ${height} (${megapixels} MP) 8-bit RGB picture (PAM), best of $runs;"
  echo "8 colors, radius 30, coarseness 0, range 45, sharpen 25."
  local convert_s apply_s dither_s scale_s filter_s
  convert_s=$(best_time "$fh" convert "$in" "$out/convert.pam")
  apply_s=$(best_time "$fh" apply --plugin "$module" --in "$in" --out "$out/apply.pam" \
    "${params[@]}" --no-progress)
  dither_s=$(best_time "$magick" "$in" -dither FloydSteinberg -remap "$palette" "$out/magick.pam")
  scale_s=$(best_time "$magick" "$in" "${halvings[@]}" "$out/scaled.pam")
  filter_s=$(awk -v a="$apply_s" -v c="$convert_s" 'BEGIN { printf "%.3f", a - c }')

  # Peak memory of one whole apply, in bytes per image pixel.
  local peak_kb bytes_per_pixel
  /usr/bin/time -f %M -o "$out/peak.txt" "$fh" apply --plugin "$module" --in "$in" \
    --out "$out/apply.pam" "${params[@]}" --no-progress >/dev/null 2>"$data/last_error.log" ||
    { cat "$data/last_error.log" >&2; fail "apply failed under /usr/bin/time"; }
  peak_kb=$(tail -1 "$out/peak.txt")
  bytes_per_pixel=$(awk -v k="$peak_kb" -v w=$width -v h=$height 'BEGIN { printf "%.2f", k * 1024 / (w * h) }')

  local report range_ms coarse_ms fit_ms actual_ms pyramid_ms
  report=$("$build/bench/grain_wreck_latency" --benchmark_color=false 2>/dev/null) ||
    fail "grain_wreck_latency failed"
  range_ms=$(benchmark_ms "$report" RerenderAfterChange/0)
  coarse_ms=$(benchmark_ms "$report" RerenderAfterChange/1)
  fit_ms=$(benchmark_ms "$report" PreviewRender/0)
  actual_ms=$(benchmark_ms "$report" PreviewRender/1)
  pyramid_ms=$(benchmark_ms "$report" PyramidBuild)
  local pyramid_s
  pyramid_s=$(awk -v m="$pyramid_ms" 'BEGIN { if (m == "-") print "-"; else printf "%.3f", m / 1000 }')

  echo "first render: the whole apply, and apply less load+sv (filterhost convert IN OUT, ${convert_s}s);"
  echo "re-renders, previews and pyramid: in one process (grain_wreck_latency), best of 3;"
  echo "IM times include IM's own load and save."
  printf '%-34s %9s %9s | %-28s %9s %9s %-16s\n' "case" "time" "MP/s" "against" "time" "ratio" "target"
  printf '%s\n' "$(printf '%.0s-' {1..124})"
  printf '%-34s %8ss %9s | %-28s %8ss %9s %-16s\n' \
    "first render, whole apply" "$apply_s" "$(mps "$apply_s")" \
    "IM dither + remap 8 colours" "$dither_s" "$(ratio "$apply_s" "$dither_s")" \
    "<1.5 s $(below "$apply_s" 1.5)"
  printf '%-34s %8ss %9s | %-28s %9s %9s %-16s\n' \
    "first render less load+sv" "$filter_s" "$(mps "$filter_s")" "-" "-" "-" "-"
  # A re-render's speed in megapixels per second from its best time in milliseconds.
  local label ms speed
  for label in range coarseness; do
    ms=$([ "$label" = range ] && echo "$range_ms" || echo "$coarse_ms")
    if [ "$ms" = "-" ]; then
      printf '%-34s %9s\n' "re-render after $label" "no result"
      continue
    fi
    speed=$(awk -v m="$ms" -v mp="$megapixels" 'BEGIN { printf "%.1f", mp / (m / 1000) }')
    printf '%-34s %7sms %9s | %-28s %9s %9s %-16s\n' "re-render after $label" "$ms" "$speed" \
      "-" "-" "-" ">=150 MP/s $(at_least "$speed" 150)"
  done
  # The pane's size and reduction as the benchmark reports them (Grain Wreck's dialog
  # has its own pane).
  pane() {
    echo "$report" | awk -v name="PreviewRender/$1/" '
      index($1, name) == 1 && $1 ~ /_min$/ {
        for (i = 1; i <= NF; ++i) {
          if ($i ~ /^width=/) w = substr($i, 7)
          if ($i ~ /^height=/) h = substr($i, 8)
          if ($i ~ /^scale=/) s = substr($i, 7)
        }
      }
      END { printf "%s x %s at 1/%s", w, h, s }'
  }
  for label in fit 100; do
    ms=$([ "$label" = fit ] && echo "$fit_ms" || echo "$actual_ms")
    local limit=$([ "$label" = fit ] && echo 8 || echo 4)
    local name="preview $(pane $([ "$label" = fit ] && echo 0 || echo 1))"
    if [ "$ms" = "-" ]; then
      printf '%-34s %9s\n' "$name" "no result"
      continue
    fi
    printf '%-34s %7sms %9s | %-28s %9s %9s %-16s\n' "$name" "$ms" "-" "-" "-" "-" \
      "<$limit ms $(below "$ms" "$limit")"
  done
  if [ "$pyramid_s" = "-" ]; then
    printf '%-34s %9s\n' "pyramid build" "no result"
  else
    printf '%-34s %8ss %9s | %-28s %8ss %9s %-16s\n' \
      "pyramid build" "$pyramid_s" "$(mps "$pyramid_s")" \
      "IM $((${#halvings[@]} / 2)) x -scale 50%" "$scale_s" "$(ratio "$pyramid_s" "$scale_s")" "-"
  fi
  printf '%-34s %7s B %9s | %-28s %9s %9s %-16s\n' \
    "peak memory of apply (${peak_kb} KB)" "$bytes_per_pixel" "per pixel" "-" "-" "-" \
    "<=16 B/px $(awk -v v="$bytes_per_pixel" 'BEGIN { print (v + 0 <= 16 ? "PASS" : "MISS") }')"
  echo "ratios are time against the other's time (below 1.00x is faster)."
  rm -rf "$out"
}

# ---- settings files -------------------------------------------------------------------

bench_settings() {
  local report
  report=$(TMPDIR="$data" TALLOW_STATE_DIR="$data" "$build/bench/settings_files" --benchmark_color=false 2>/dev/null) ||
    fail "settings_files failed"
  local save_ms peer_save_ms load_ms peer_load_ms
  save_ms=$(benchmark_ms "$report" SaveWithThumbnail)
  peer_save_ms=$(benchmark_ms "$report" PeerSave)
  load_ms=$(benchmark_ms "$report" LoadWithThumbnail)
  peer_load_ms=$(benchmark_ms "$report" PeerLoad)
  echo
  echo "Settings files with a 128 x 128 JPEG thumbnail, best of 5 (settings_files), against"
  echo "libjpeg's own quality-80 compression and decoding of the same picture through stdio."
  printf '%-34s %9s | %-28s %9s %9s %-16s\n' "case" "time" "against" "time" "ratio" "target"
  printf '%s\n' "$(printf '%.0s-' {1..114})"
  printf '%-34s %7sms | %-28s %7sms %9s %-16s\n' "save (record + thumbnail)" "$save_ms" \
    "libjpeg compress + fwrite" "$peer_save_ms" "$(ratio "$save_ms" "$peer_save_ms")" \
    "<5 ms $(below "$save_ms" 5)"
  printf '%-34s %7sms | %-28s %7sms %9s %-16s\n' "load (record + thumbnail)" "$load_ms" \
    "fread + libjpeg decode" "$peer_load_ms" "$(ratio "$load_ms" "$peer_load_ms")" \
    "<5 ms $(below "$load_ms" 5)"
}

# ---- PSD export -------------------------------------------------------------------------

# The whole command against the whole command: filterhost reads the picture, Velvet Hue
# renders it at full size and writes the layered document (apply --out X.psd is the
# dialog's PSD button); ImageMagick reads the same picture and writes its own PSD.
bench_psd() {
  local module="$build/modules/Velvet Hue-168.so" out="$data/export.psd"
  local psd_s im_s
  psd_s=$(TMPDIR="$data" TALLOW_STATE_DIR="$data" best_time "$build/filterhost/filterhost" apply --no-progress \
    --plugin "$module" --in "$data/rgb8.pam" --out "$out" --param hue=20)
  im_s=$(best_time "$magick" "$data/rgb8.pam" "$data/imagemagick.psd")
  local ratio_value
  ratio_value=$(awk -v a="$psd_s" -v b="$im_s" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 99) }')
  echo
  echo "PSD export of the ${megapixels}-megapixel 8-bit picture, best of $runs, whole commands."
  printf '%-34s %9s %9s | %-28s %9s %9s %-16s\n' "case" "time" "MP/s" "against" "time" "ratio" "target"
  printf '%s\n' "$(printf '%.0s-' {1..124})"
  printf '%-34s %8ss %9s | %-28s %8ss %9s %-16s\n' "apply --out .psd (Velvet Hue)" "$psd_s" \
    "$(mps "$psd_s")" "ImageMagick convert to .psd" "$im_s" "$(ratio "$psd_s" "$im_s")" \
    "<=1.5x $(below "$ratio_value" 1.501)"
  rm -f "$out" "$data/imagemagick.psd"
}

# ---- TIFF writing -----------------------------------------------------------------------

# The 8-bit picture written as TIFF with each compression: the whole command against
# the whole command (filterhost convert, ImageMagick's convert with the same
# compression), and the write alone: filterhost's writer inside one process
# (image_writes) against ImageMagick's command less its load of the same picture (IN
# null:). The PAM row is the baseline: each program's own load + save of PAM.
bench_tiff() {
  local fh="$build/filterhost/filterhost" in="$data/rgb8.pam" out="$data/out"
  mkdir -p "$out"
  local report im_load_s
  report=$(TMPDIR="$data" BENCH_PICTURE="$in" "$build/bench/image_writes" \
    --benchmark_color=false 2>/dev/null) || fail "image_writes failed"
  im_load_s=$(best_time "$magick" "$in" null:)

  echo
  echo "TIFF writing of the ${megapixels}-megapixel 8-bit RGB picture (read from PAM), best of $runs."
  echo "whole: filterhost convert IN OUT --compress C against ImageMagick IN -compress C OUT;"
  echo "write: filterhost's writer in one process (image_writes, best of 3) against ImageMagick's whole"
  echo "command less its load (IN null:, ${im_load_s}s). Ratios: time against ImageMagick's time."
  printf '%-16s %8s %8s %7s %-12s | %8s %8s %7s %-12s | %7s %7s\n' "case" "fh" "IM" "ratio" \
    "target" "fh write" "IM write" "ratio" "target" "fh MB" "IM MB"
  printf '%s\n' "$(printf '%.0s-' {1..124})"
  local row label ours theirs benchmark ext fh_s im_s fh_write_s im_write_s whole_check write_check
  for row in "uncompressed none none TiffUncompressed tif" "deflate deflate zip TiffDeflate tif" \
             "lzw lzw lzw TiffLzw tif" "PAM(baseline) - - Pam pam"; do
    read -r label ours theirs benchmark ext <<<"$row"
    if [ "$ext" = pam ]; then
      fh_s=$(best_time "$fh" convert "$in" "$out/fh.pam")
      im_s=$(best_time "$magick" "$in" "$out/im.pam")
    else
      fh_s=$(best_time "$fh" convert "$in" "$out/fh.tif" --compress "$ours")
      im_s=$(best_time "$magick" "$in" -compress "$theirs" "$out/im.tif")
    fi
    fh_write_s=$(awk -v m="$(benchmark_ms "$report" "$benchmark")" \
      'BEGIN { if (m == "-") print "-"; else printf "%.3f", m / 1000 }')
    im_write_s=$(awk -v a="$im_s" -v l="$im_load_s" 'BEGIN { printf "%.3f", a - l }')
    whole_check="-" write_check="-"
    if [ "$label" = uncompressed ]; then
      whole_check=$(at_most_times "$fh_s" "$im_s" 1.2)
      write_check=$(at_most_times "$fh_write_s" "$im_write_s" 1.2)
    fi
    printf '%-16s %7ss %7ss %7s %-12s | %7ss %7ss %7s %-12s | %7s %7s\n' "$label" "$fh_s" "$im_s" \
      "$(ratio "$fh_s" "$im_s")" "$whole_check" "$fh_write_s" "$im_write_s" \
      "$(ratio "$fh_write_s" "$im_write_s")" "$write_check" \
      "$(awk -v b="$(stat -c %s "$out/fh.$ext")" 'BEGIN { printf "%.1f", b / 1e6 }')" \
      "$(awk -v b="$(stat -c %s "$out/im.$ext")" 'BEGIN { printf "%.1f", b / 1e6 }')"
  done
  echo "ImageMagick's write can come out near zero or below when the machine is busy: it is"
  echo "the difference of two timings."
  rm -rf "$out"
}

# ---- batch ---------------------------------------------------------------------------------

# A folder of eight 12-megapixel JPEGs (the 8-bit picture cropped in eight places, saved
# at quality 90), filtered as a whole: `filterhost batch` with Velvet Hue against
# GraphicsMagick's and ImageMagick's `mogrify -modulate` (each writing into its own
# folder, so all three read the same untouched files). The three commands take turns,
# BENCH_BATCH_RUNS rounds (default 5), and the median of each counts.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
seconds_of() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || fail "failed: $*"
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'
}
bench_batch() {
  local fh="$build/filterhost/filterhost" vh="$build/modules/Velvet Hue-168.so"
  local photos="$data/batch_jpegs" out="$data/batch_out" rounds="${BENCH_BATCH_RUNS:-5}"
  local mogrify=/usr/bin/mogrify
  [ -x "$mogrify" ] || mogrify=/usr/bin/mogrify-im6.q16
  [ -x "$graphicsmagick" ] || fail "GraphicsMagick is missing ($graphicsmagick): apt-get install graphicsmagick"
  if [ ! -s "$photos/photo8.jpg" ]; then
    echo "== making eight 12-megapixel JPEGs (once; cached in $photos)"
    mkdir -p "$photos"
    local i
    for i in 1 2 3 4 5 6 7 8; do
      "$magick" "$data/rgb8.pam" -crop 4000x3000+$(( (i - 1) * 250 ))+$(( (i - 1) * 120 )) +repage \
        -quality 90 "$photos/photo$i.jpg"
    done
  fi
  local fh_times=() gm_times=() im_times=() round
  ls "$photos"/*.jpg >/dev/null || fail "no pictures in $photos"
  for round in $(seq "$rounds"); do
    rm -rf "$out"; mkdir -p "$out/fh" "$out/gm" "$out/im"
    fh_times+=("$(seconds_of "$fh" batch --plugin "$vh" --out-dir "$out/fh" --no-progress \
      --param hue=62 --param saturation=40 --param luminance=55 --param gamma=58 "$photos")")
    # GraphicsMagick puts an output under its input's path as given: names relative to
    # the folder keep them side by side.
    gm_times+=("$(seconds_of env -C "$photos" "$graphicsmagick" mogrify -output-directory "$out/gm" \
      -modulate 110,80,60 photo1.jpg photo2.jpg photo3.jpg photo4.jpg photo5.jpg photo6.jpg \
      photo7.jpg photo8.jpg)")
    im_times+=("$(seconds_of "$mogrify" -path "$out/im" -modulate 110,80,60 "$photos"/*.jpg)")
  done
  local fh_s gm_s im_s
  fh_s=$(printf '%s\n' "${fh_times[@]}" | median)
  gm_s=$(printf '%s\n' "${gm_times[@]}" | median)
  im_s=$(printf '%s\n' "${im_times[@]}" | median)
  echo
  echo "Batch of 8 JPEGs of 12 megapixels (quality 90), median of $rounds alternated rounds."
  echo "Ratios: the other's time against filterhost's (above 1.00x: filterhost is faster)."
  printf '%-44s %9s %9s\n' "command" "seconds" "ratio"
  printf '%-44s %8ss %9s\n' "filterhost batch (Velvet Hue)" "$fh_s" "1.00x"
  printf '%-44s %8ss %9s\n' "gm mogrify -modulate 110,80,60" "$gm_s" "$(ratio "$gm_s" "$fh_s")"
  printf '%-44s %8ss %9s\n' "ImageMagick mogrify -modulate 110,80,60" "$im_s" "$(ratio "$im_s" "$fh_s")"
  echo "rounds (fh / gm / im): ${fh_times[*]} / ${gm_times[*]} / ${im_times[*]}"
  rm -rf "$out"
}

# ---- main --------------------------------------------------------------------------------

sections=("$@")
[ ${#sections[@]} -eq 0 ] && sections=(velvet_hue grain_wreck settings psd tiff batch)
mkdir -p "$data"
targets=(filterhost)
for section in "${sections[@]}"; do
  case "$section" in
    velvet_hue) targets+=(velvet_hue preview_latency) ;;
    grain_wreck) targets+=(grain_wreck grain_wreck_latency) ;;
    settings) targets+=(settings_files) ;;
    psd) targets+=(velvet_hue) ;;
    tiff) targets+=(image_writes) ;;
    batch) targets+=(velvet_hue) ;;
    *) fail "unknown section '$section' (velvet_hue, grain_wreck, settings, psd, tiff, batch)" ;;
  esac
done
build_targets "${targets[@]}"
case " ${sections[*]} " in *" velvet_hue "*|*" grain_wreck "*|*" psd "*|*" tiff "*|*" batch "*) make_pictures ;; esac
echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for section in "${sections[@]}"; do
  "bench_$section"
done
