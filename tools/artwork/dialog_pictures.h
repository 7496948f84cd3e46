// The pictures of a product's main dialog: the background with its recessed panels,
// the slider track and thumb, the dot well frame, the memory dots and the logo.
//
// The small pictures are drawn opaque over the dialog background at fixed places, so
// each one is painted over a copy of the shipped background (after its reduction to
// 256 colours) from the place where it will sit: its corners then match exactly.
#pragma once

#include <vector>

#include "tools/artwork/canvas.h"

// A control's place in client pixels: left, top, right, bottom (right and bottom
// exclusive), as the dialog's layout table gives it.
struct Rect {
  int left, top, right, bottom;
};

// The controls the background frames, from the products' layout tables.
struct DialogLayout {
  int width, height;
  Rect preview;
  std::vector<Rect> sliders;
  std::vector<Rect> labels;
  std::vector<Rect> numberBoxes;
  std::vector<Rect> lists;
  Rect nextGlue;
  Rect randomize, save, load, undo, psdExport, reset;  // the big buttons, 60 x 29
  Rect info, zoomOut, percentage, zoomIn, catalogue;
  Rect nameLine;
  Rect logo;
  Rect dotWell;
  std::vector<Rect> dots;  // 12 x 12; the 8 x 8 picture sits at (left, top + 2)
  Rect cancel, ok;
};

// What gives a product its own look.
struct ArtworkStyle {
  Colour surface;     // the dialog itself
  Colour panel;       // inside the recessed group panels
  Colour panelEdge;   // their rim
  Colour backdrop;    // behind the preview and inside the dot well
  Colour accent;      // the product's colour: thumb, filled dots, logo
  Colour accentDeep;  // its darker partner for edges
  bool pixelGrid;     // a faint grid of big "pixels" in the panels
};

struct Product {
  const char* id;       // velvet_hue, grain_wreck
  const char* name;     // shown in comments of the generated files and in the pictures
  const char* tagline;  // the About box's banner says it under the name
  int backgroundId;     // the background's bitmap resource
  int bannerId;         // the About box's banner
  int quickReferenceId; // the info box's picture
  DialogLayout layout;
  ArtworkStyle style;
};

extern const Product kVelvetHue;
extern const Product kGrainWreck;

// The memory dot pictures by state (the dialog picks one per dot).
enum class DotState { empty, filled, selected };
struct DotLook {
  DotState state;
  bool kept;     // round when kept, square when temporary; ignored when empty
  bool pressed;  // the darker look while the mouse holds the dot down
};

Canvas DrawBackground(const Product& product);
Canvas DrawSliderTrack(const Product& product, const Canvas& shippedBackground);
Canvas DrawSliderThumb(const Product& product, const Canvas& track);
Canvas DrawDotWell(const Product& product, const Canvas& shippedBackground);
Canvas DrawDot(const Product& product, const Canvas& shippedBackground, DotLook look);
Canvas DrawLogo(const Product& product, const Canvas& shippedBackground);

// The same drawing for the other dialogs' pictures, at any place on any canvas.
void PaintDot(Canvas& canvas, int left, int top, const ArtworkStyle& style, DotLook look);
// A panel pressed into the surface (see the main background); `depth` above 0 shades a
// deep well.
void DrawRecess(Canvas& canvas, Box box, float radius, Colour face, Colour rim, float depth);
Colour Darker(Colour c, float factor);
// The logos' motifs: Velvet Hue's ring of soft hues, and Grain Wreck's banded sun setting
// behind a grid floor, 16 x 16 pixels in a handful of hard colours.
void PaintHueRing(Canvas& canvas, Vec centre, float radius, float thickness, const ArtworkStyle& style);
Canvas DrawSunsetArt();

std::vector<Rect> BigButtons(const DialogLayout& layout);

// Where the thumb sits on the track for a slider value of 0..100 (the dialog's rule).
int ThumbLeft(const Rect& slider, int value);
