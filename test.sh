#!/usr/bin/env bash
# Installs whatever is missing, builds every flavour and runs every test: natively,
# under AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows builds of the
# modules and tests under Wine for both architectures.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
cd "$root"

scripts/setup.sh
scripts/build.sh native asan tsan win32 win64 fuzz

source scripts/wine-session.sh
trap wine_session_stop EXIT

# No test reaches the user's own state folder (memory dots, cached settings, undo);
# the suites that run modules give each run a folder of their own besides.
export TALLOW_STATE_DIR="$root/build/test-state"
mkdir -p "$TALLOW_STATE_DIR"

failed=()
run_suite() {
  local name="$1"; shift
  echo "== tests: $name"
  if ! "$@"; then failed+=("$name"); fi
}

# The native tests also inspect the Windows modules (PE headers, exports, imports,
# resources), so they are told where the cross builds put them.
export TALLOW_WIN32_MODULES="$root/build/win32/modules"
export TALLOW_WIN64_MODULES="$root/build/win64/modules"

# No include points up the layers or across them (scripts/check_layers.sh has the table).
run_suite layers scripts/check_layers.sh "$root"
run_suite native ctest --test-dir build/native --output-on-failure
run_suite cli tests/cli/cli_behaviour.sh "$root"
run_suite "photo files" tests/cli/photo_files.sh "$root"
run_suite batch tests/cli/batch.sh "$root"
run_suite "dialog scripts" tests/cli/dialog_script.sh "$root"
run_suite "PSD export" tests/cli/psd_export.sh "$root"
run_suite catalogue tests/cli/catalogue.sh "$root"
run_suite "install and package" tests/cli/install_package.sh "$root"
run_suite asan env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure
run_suite "fuzz corpora" fuzz/run.sh --replay
source scripts/tsan-targets.sh
run_suite tsan env TSAN_OPTIONS=halt_on_error=1 \
  ctest --test-dir build/tsan --output-on-failure -R "^($(echo $TSAN_TARGETS | tr ' ' '|'))\$"
wine_session_start
if can_run_32bit; then
  run_suite "win32 (Wine)" ctest --test-dir build/win32 --output-on-failure
  run_suite "same files (win32)" tests/cli/same_files.sh "$root" wine win32
else
  echo "== tests: win32 (Wine) NOT RUN: this machine cannot run 32-bit x86 programs, which"
  echo "   32-bit Wine needs. The 32-bit modules were built and their files checked natively."
fi
run_suite "win64 (Wine)" ctest --test-dir build/win64 --output-on-failure
run_suite "same files (win64)" tests/cli/same_files.sh "$root" "$WINE64_LOADER" win64
run_suite "same PSD (win64)" tests/cli/psd_export.sh "$root" "$WINE64_LOADER" win64
# Real windows need an X server and a prefix of their own; the script makes both.
run_suite "dialog player (win64)" tests/cli/dialog_player.sh "$root" win64
run_suite "dialog window (win64)" tests/cli/dialog_window.sh "$root" win64
if can_run_32bit; then
  run_suite "dialog window (win32)" tests/cli/dialog_window.sh "$root" win32
else
  echo "== tests: dialog window (win32) NOT RUN: no 32-bit x86 support on this machine."
fi

echo
echo "Modules:    build/win32/modules/*.8bf, build/win64/modules/*.8bf, build/native/modules/*.so"
echo "CLI:        build/native/filterhost/filterhost (Windows: build/win*/filterhost/filterhost.exe)"
if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "All test suites passed."
