#!/usr/bin/env bash
# The fuzz targets of every reader of untrusted bytes (settings files, JPEG thumbnails,
# image files, plug-in modules, PiPL and AETE resources, the memory-dot map, dialog
# scripts and host descriptors, the last two once per product), built by `scripts/build.sh fuzz` with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer.
#   fuzz/run.sh --replay            runs each target once over its seed corpus (test.sh)
#   fuzz/run.sh [SECONDS] [TARGET...]   a campaign: each target for SECONDS (default 600)
# A campaign grows its corpus in build/fuzz/corpus/<target> (seeded from fuzz/corpus) and
# leaves what it finds (crashes, and inputs slower than 10 s) in build/fuzz/findings/<target>; each target's last lines
# (executions, coverage) are printed.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$root/build/fuzz/fuzz"
all=(fuzz_settings_file fuzz_jpeg fuzz_image_file fuzz_module_file fuzz_pipl_aete
     fuzz_memory_dots fuzz_dialog_script_velvet_hue fuzz_dialog_script_grain_wreck
     fuzz_descriptors_velvet_hue fuzz_descriptors_grain_wreck)

[ -x "$bin/fuzz_settings_file" ] || { echo "fuzz: build them first: scripts/build.sh fuzz" >&2; exit 2; }

if [ "${1:-}" = --replay ]; then
  failed=0
  for target in "${all[@]}"; do
    if "$bin/$target" -runs=0 "$root/fuzz/corpus/$target" >"$root/build/fuzz/$target.replay.log" 2>&1; then
      echo "fuzz $target: corpus replayed ($(ls "$root/fuzz/corpus/$target" | wc -l) inputs)"
    else
      echo "FAILED: fuzz $target (log: build/fuzz/$target.replay.log)"; tail -20 "$root/build/fuzz/$target.replay.log"
      failed=1
    fi
  done
  exit $failed
fi

seconds="${1:-600}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")
status=0
for target in "${targets[@]}"; do
  corpus="$root/build/fuzz/corpus/$target"
  findings="$root/build/fuzz/findings/$target"
  mkdir -p "$corpus" "$findings"
  cp -n "$root/fuzz/corpus/$target"/* "$corpus/" 2>/dev/null || true
  # A target built per product shares its words with the other product's.
  dict="$root/fuzz/dict/${target#fuzz_}"
  dict="${dict%_velvet_hue}"; dict="${dict%_grain_wreck}.dict"
  dict_option=()
  [ -f "$dict" ] && dict_option=(-dict="$dict")
  echo "== $target for ${seconds}s"
  "$bin/$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
    "${dict_option[@]}" -artifact_prefix="$findings/" "$corpus" \
    >"$root/build/fuzz/$target.campaign.log" 2>&1 || status=1
  # The last status line (coverage, corpus) and the run count, or what went wrong.
  grep -E '^#[0-9]+' "$root/build/fuzz/$target.campaign.log" | tail -1
  grep -E '^Done [0-9]+ runs|ERROR|SUMMARY' "$root/build/fuzz/$target.campaign.log" | tail -2
  echo "   findings: $(ls "$findings" | wc -l)"
done
exit $status
