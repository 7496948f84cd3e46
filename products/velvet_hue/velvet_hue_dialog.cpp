// Velvet Hue's own dialog controls and command ids.
#include "products/velvet_hue/velvet_hue_layout.h"
#include "ui/dialog_table.h"

namespace {
const ControlRow kVelvetHueControls[] = {
    {4, -1, kKindIconButton, 231, 0, 0, 100, -1},    // next glue mode
    {75, -1, kKindIconButton, 232, 0, 0, 100, -1},   // PSD export
    {76, -1, kKindIconButton, 235, 0, 0, 100, -1},   // info
    {106, -1, kKindIconButton, 236, 0, 0, 100, -1},  // HTML catalogue
};

const DialogTable kVelvetHueDialog = {
    kVelvetHueControls, int(sizeof kVelvetHueControls / sizeof kVelvetHueControls[0]),
    kVelvetHueCommandIds.nextGlueId, kVelvetHueCommandIds.psdId, kVelvetHueCommandIds.infoId,
    kVelvetHueCommandIds.catalogueId, kVelvetHueCommandIds.productListId,
    kVelvetHueLayout, kVelvetHueLayoutCount, 145, 239,
};
}  // namespace

const DialogTable& ThisDialogTable() { return kVelvetHueDialog; }
