// Where a dialog control goes, in client pixels: the row type of the products' layout
// tables, which the dialog and the build's artwork generator both read.
#pragma once

#include <cstdint>

struct LayoutRow {
  int16_t id;
  int16_t left, top, right, bottom;
};
