// The About box's pictures: the maker's emblem and name, and the product's banner. The
// About box is white, so each is drawn on white and stays white at its edges.
#pragma once

#include "tools/artwork/canvas.h"
#include "tools/artwork/dialog_pictures.h"

// 21 x 21: a candle flame over the still water of a mere, the maker's mark.
Canvas DrawEmblem();
// 110 x 14: the word Tallowmere, from the left edge, to stand beside the emblem.
Canvas DrawMakerName();
// 303 x 75: the product's motif, its name large and its tagline small.
Canvas DrawBanner(const Product& product);
