// Where a dialog control goes, in client pixels: the row type of the products' layout
// tables, which the dialog and the build's artwork and resource tools all read, and the
// command ids that differ between the products.
#pragma once

#include <cstdint>

struct LayoutRow {
  int16_t id;
  int16_t left, top, right, bottom;
};

// The product's own ids of the commands both products have, and of its own list.
struct DialogCommandIds {
  int16_t nextGlueId;
  int16_t psdId;
  int16_t infoId;
  int16_t catalogueId;
  int16_t productListId;  // 0 for none
};
