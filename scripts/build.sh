#!/usr/bin/env bash
# Configures and builds the requested flavours under build/:
#   native  Linux release build: modules as .so, the filterhost tool, unit tests
#   asan    Linux build under AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan    the threaded code's tests under ThreadSanitizer
#   win32   Windows x86 modules (.8bf) and test programs, cross-built
#   win64   Windows x86-64 modules (.8bf) and test programs, cross-built
#   fuzz    the libFuzzer targets of every reader, with clang under ASan and UBSan
# With no argument it builds native, win32 and win64. Every flavour compiles with
# -Wall -Wextra -Werror: a warning fails the build. A build folder configured before
# that keeps its settings; `cmake -B build/NAME -DTALLOW_WERROR=ON` brings it in line.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${TALLOW_JOBS:-$(nproc)}"
deps="${TALLOW_DEPS:-/opt/tallowmere-deps}"

source "$root/scripts/tsan-targets.sh"
# The fuzz targets (fuzz/CMakeLists.txt names the same ones).
FUZZ_TARGETS="fuzz_settings_file fuzz_jpeg fuzz_image_file fuzz_module_file fuzz_pipl_aete
  fuzz_memory_dots fuzz_dialog_script_velvet_hue fuzz_dialog_script_grain_wreck
  fuzz_descriptors_velvet_hue fuzz_descriptors_grain_wreck"

configure_and_build() {
  local name="$1"; shift
  local dir="$root/build/$name"
  local targets=()
  [ "$name" = tsan ] && targets=(--target $TSAN_TARGETS)
  [ "$name" = fuzz ] && targets=(--target $FUZZ_TARGETS)
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$root" -B "$dir" -G Ninja -DTALLOW_WERROR=ON "$@" >"$root/build/$name.configure.log" 2>&1 || {
      cat "$root/build/$name.configure.log"; echo "build.sh: configuring $name failed" >&2; exit 1; }
  fi
  echo "== building $name"
  cmake --build "$dir" -j "$jobs" "${targets[@]}" >"$root/build/$name.build.log" 2>&1 || {
    grep -E -B2 -A8 'error|FAILED' "$root/build/$name.build.log" | head -60
    echo "build.sh: building $name failed (full log: build/$name.build.log)" >&2; exit 1; }
}

flavours=("$@")
[ ${#flavours[@]} -eq 0 ] && flavours=(native win32 win64)
mkdir -p "$root/build"
for flavour in "${flavours[@]}"; do
  case "$flavour" in
    native) configure_and_build native -DCMAKE_BUILD_TYPE=Release ;;
    asan) configure_and_build asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLOW_SANITIZE=address,undefined ;;
    tsan) configure_and_build tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLOW_SANITIZE=thread ;;
    win32) configure_and_build win32 -DCMAKE_BUILD_TYPE=Release \
             -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DTALLOW_DEPS="$deps" ;;
    win64) configure_and_build win64 -DCMAKE_BUILD_TYPE=Release \
             -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" -DTALLOW_DEPS="$deps" ;;
    fuzz) configure_and_build fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
            -DCMAKE_CXX_COMPILER=clang++ -DTALLOW_SANITIZE=address,undefined -DTALLOW_FUZZ=ON ;;
    *) echo "build.sh: unknown flavour '$flavour' (native, asan, tsan, win32, win64, fuzz)" >&2; exit 2 ;;
  esac
done
