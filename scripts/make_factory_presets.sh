#!/usr/bin/env bash
# Makes the factory presets in resources/presets/ with the modules' own dialog: each
# preset's values are typed into the dialog over the sample photograph and saved, so
# its thumbnail is the photograph filtered with the preset.
# Usage: scripts/make_factory_presets.sh [BUILD_DIR]   (default: build/native)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/native}"
fh="$build/filterhost/filterhost"
sample="$root/resources/samples/coffee.png"
work="$(mktemp -d "${TMPDIR:-/tmp}/tallowmere-presets.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# The dialog keeps its files in the state folder; a scratch one leaves the user's alone.
export TMPDIR="$work" TALLOW_STATE_DIR="$work/state"
mkdir -p "$work/state"

# make MODULE FOLDER NAME "name value" ...: one preset, NAME.q04 or NAME.q06.
make() {
  local module="$1" folder="$2" name="$3"; shift 3
  local ext=q04
  [[ "$module" == Grain* ]] && ext=q06
  mkdir -p "$root/resources/presets/$folder"
  {
    echo "click reset"
    local pair
    for pair in "$@"; do echo "set $pair"; done
    echo "file $root/resources/presets/$folder/$name.$ext"
    echo "click save"
    echo "cancel"
  } >"$work/script.txt"
  local status=0
  "$fh" dialog --plugin "$build/modules/$module" --in "$sample" --script "$work/script.txt" \
    >/dev/null || status=$?
  # The script ends with Cancel, so the run reports 3; the preset is what counts.
  if [ ! -s "$root/resources/presets/$folder/$name.$ext" ]; then
    echo "make_factory_presets: $name.$ext was not written (exit $status)" >&2
    exit 1
  fi
  echo "  $folder/$name.$ext"
}

vh="Velvet Hue-168.so"
make "$vh" velvet_hue "Warm film"        "hue 47" "saturation 56" "luminance 51" "gamma 46"
make "$vh" velvet_hue "Faded print"      "saturation 28" "luminance 57" "gamma 62"
make "$vh" velvet_hue "Cyanotype"        "hue 0" "saturation 48" "luminance 47" "gamma 56"
make "$vh" velvet_hue "Sepia"            "hue 49" "saturation 34" "luminance 50" "gamma 45"
make "$vh" velvet_hue "Silver gelatin"   "saturation 0" "gamma 44"
make "$vh" velvet_hue "High key"         "saturation 20" "luminance 64" "gamma 62"
make "$vh" velvet_hue "Vivid"            "saturation 74" "gamma 47"
make "$vh" velvet_hue "Autumn"           "hue 46" "saturation 68" "gamma 48"
make "$vh" velvet_hue "Rose tint"        "hue 40" "saturation 32" "luminance 56" "gamma 56"
make "$vh" velvet_hue "Moonlight"        "hue 8" "saturation 30" "luminance 40" "gamma 40"
make "$vh" velvet_hue "Pastel"           "saturation 36" "luminance 63" "gamma 60"
make "$vh" velvet_hue "Cross process"    "hue 55" "saturation 70" "gamma 42" "glue overlay"

gw="Grain Wreck-168.so"
make "$gw" grain_wreck "Dithered newsprint" "colors 1" "radius 30" "coarseness 8" "range 30" "sharpen 45"
make "$gw" grain_wreck "Eight-color arcade" "colors 2" "coarseness 22" "range 50" "sharpen 30"
make "$gw" grain_wreck "Grey handheld"      "colors 3" "coarseness 30" "range 40" "sharpen 35"
make "$gw" grain_wreck "Chunky blocks"      "colors 2" "coarseness 40" "range 35"
make "$gw" grain_wreck "Soft color wash"   "colors 2" "coarseness 10" "glue soft light"
make "$gw" grain_wreck "Tinted dither"      "colors 2" "coarseness 0" "glue color"
make "$gw" grain_wreck "Ink and paper"      "colors 1" "coarseness 0" "sharpen 60" "glue multiply"
make "$gw" grain_wreck "Overlay grit"       "colors 3" "coarseness 15" "glue overlay"
make "$gw" grain_wreck "Mosaic"             "colors 3" "coarseness 45" "range 25"
make "$gw" grain_wreck "Photocopy"          "colors 1" "radius 60" "sharpen 80"
make "$gw" grain_wreck "Luma pixels"        "colors 2" "coarseness 35" "glue luminance"
