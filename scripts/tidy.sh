#!/usr/bin/env bash
# clang-tidy with the checks of .clang-tidy over the product, host, CLI and tool sources
# (the tests are left out: they compare records byte for byte and round by hand on
# purpose), from the native build's compile commands. Any finding fails the run.
# Not part of test.sh: it keeps both cores busy for over two minutes.
#   scripts/tidy.sh            every source
#   scripts/tidy.sh REGEX      the sources whose path matches
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
db="$root/build/native"
[ -f "$db/compile_commands.json" ] || {
  echo "tidy: no build/native/compile_commands.json: run scripts/build.sh native first" >&2; exit 2; }
pattern="${1:-$root/(filterhost|formats|glue|host|platform|presets|products|render|settings|tools|ui)/}"
run-clang-tidy -p "$db" -j "${TALLOW_JOBS:-$(nproc)}" -quiet "$pattern"
