// The info box's picture: a quick reference to the main dialog, each control drawn small
// beside a line or two about what it does.
#pragma once

#include <string>

#include "tools/artwork/canvas.h"
#include "tools/artwork/dialog_pictures.h"

// 670 x 388. When some text does not fit, `overflow` names it (and is left empty when
// everything fits), so the build can refuse a picture with clipped words.
Canvas DrawQuickReference(const Product& product, std::string* overflow);
