// The icon buttons' glyphs, the refusal box's warning and the hand cursors.
#pragma once

#include "tools/artwork/canvas.h"
#include "tools/artwork/dialog_pictures.h"

enum class IconKind {
  nextGlue,   // a left-right arrow in a pill
  zoomIn,     // plus
  zoomOut,    // minus
  info,       // question mark
  catalogue,  // caret
  randomize,  // die
  save,       // disc with an arrow going in
  load,       // disc with an arrow coming out
  undo,       // curved arrow turning back
  reset,      // ring
  psdExport,  // document
  warning,    // exclamation mark in a triangle: the refusal box's, not a button's
};

// One image of an icon, `size` x `size` (32 or 16), transparent around the glyph.
Canvas DrawIcon(IconKind kind, int size, const ArtworkStyle& style);

enum class CursorKind { openHand, closedHand, pointingHand };

struct CursorPicture {
  Canvas picture;  // 32 x 32: black, white or transparent pixels
  int hotX, hotY;
};

CursorPicture DrawCursor(CursorKind kind);
