// Grain Wreck's own dialog controls and command ids.
#include "products/grain_wreck/grain_wreck_layout.h"
#include "ui/dialog_table.h"

namespace {
const ControlRow kGrainWreckControls[] = {
    {57, -1, kKindIconButton, 231, 0, 0, 100, -1},   // next glue mode
    {117, -1, kKindIconButton, 232, 0, 0, 100, -1},  // PSD export
    {116, -1, kKindIconButton, 235, 0, 0, 100, -1},  // info
    {150, -1, kKindIconButton, 236, 0, 0, 100, -1},  // HTML catalogue
    {13, -1, kKindChoiceList, -1, 0, 0, 100, -1},    // colors
    {20, -1, kKindLabel, -1, 18, 0, 100, -1},        // "Colors"
};

const DialogTable kGrainWreckDialog = {
    kGrainWreckControls, int(sizeof kGrainWreckControls / sizeof kGrainWreckControls[0]),
    kGrainWreckCommandIds.nextGlueId, kGrainWreckCommandIds.psdId, kGrainWreckCommandIds.infoId,
    kGrainWreckCommandIds.catalogueId, kGrainWreckCommandIds.productListId,
    kGrainWreckLayout, kGrainWreckLayoutCount, 150, 65535,
};
}  // namespace

const DialogTable& ThisDialogTable() { return kGrainWreckDialog; }
