// Control lookups over the shared rows and the product's own.
#include "ui/dialog_table.h"

#include "product_info/parameter_table.h"
#include "product_info/product_info.h"

namespace {

constexpr int16_t kNo = -1;

// Rows every product has.
const ControlRow kSharedControls[] = {
    {kIdCancel, kNo, kKindDialogButton, kNo, 0, 0, 100, kNo},
    {kIdOk, kNo, kKindDialogButton, kNo, 0, 0, 100, kNo},
    {kIdLogo, kNo, kKindLogo, kNo, 0, 0, 100, kNo},
    {kIdSave, kNo, kKindIconButton, 241, 0, 0, 100, kNo},
    {kIdRandomize, kNo, kKindIconButton, 237, 0, 0, 100, kNo},
    {kIdLoad, kNo, kKindIconButton, 240, 0, 0, 100, kNo},
    {kIdZoomIn, kNo, kKindIconButton, 5, 0, 0, 100, kNo},
    {kIdZoomOut, kNo, kKindIconButton, 169, 0, 0, 100, kNo},
    {kIdUndo, kNo, kKindIconButton, 242, 0, 0, 100, kNo},
    {kIdReset, kNo, kKindIconButton, 225, 0, 0, 100, kNo},
    {kIdSettingsName, kNo, kKindLabel, kNo, -1, 0, 100, kNo},
    {25, kNo, kKindLabel, kNo, 9, 0, 100, kNo},
    {19, kNo, kKindLabel, kNo, 13, 0, 100, kNo},
    {30, kNo, kKindLabel, kNo, 14, 0, 100, kNo},
    {49, kNo, kKindLabel, kNo, 15, 0, 100, kNo},
    {47, kNo, kKindLabel, kNo, 16, 0, 100, kNo},
    {kIdGlueList, kNo, kKindChoiceList, kNo, 0, 0, 100, kNo},
    {kIdDotWell, kNo, kKindDotWell, kNo, 0, 0, 100, kNo},
    // The four sliders with their edit boxes, 0 to 100 over the track bitmap.
    {31, 8, kKindSlider, kNo, -1, 0, 100, 102},
    {45, 50, kKindSlider, kNo, -1, 0, 100, 102},
    {12, 28, kKindSlider, kNo, -1, 0, 100, 102},
    {46, 48, kKindSlider, kNo, -1, 0, 100, 102},
};

// One row stands for every memory dot id from kIdFirstDot to kIdLastDot; its id of 0 is never
// reported, because a row without an edit box reports the asked id as primaryId.
const ControlRow kDotRow = {0, kNo, kKindMemoryDot, kNo, 0, 0, 100, kNo};

// A row matches on its own id or on its edit box's id, so both ids of a slider pair find the same
// row; the first match wins.
const ControlRow* FindRow(const ControlRow* rows, int count, int id) {
  for (int i = 0; i < count; ++i)
    if (rows[i].id == id || (rows[i].editId >= 0 && rows[i].editId == id)) return &rows[i];
  return nullptr;
}

ControlDescriptor Defaults() {
  ControlDescriptor d;
  d.kind = kKindNone;
  d.role = 0;
  d.trackBitmap = d.unused1 = d.unused2 = d.iconId = -1;
  d.nameIndex = 0;
  d.minValue = 0;
  d.maxValue = 100;
  d.editId = -1;
  d.primaryId = -1;
  return d;
}

}  // namespace

ControlDescriptor DescribeControl(int id) {
  ControlDescriptor d = Defaults();
  // Ids with the top bit of their 16-bit value set answer the defaults.
  if (id < 0 || (id & 0x8000)) return d;
  const ControlRow* row = nullptr;
  if (id >= kIdFirstDot && id <= kIdLastDot) {
    row = &kDotRow;
  } else {
    const DialogTable& table = ThisDialogTable();
    row = FindRow(table.controls, table.controlCount, id);
    // The product's rows are searched before the shared ones, so a product row with a shared id
    // replaces the shared row.
    if (!row) row = FindRow(kSharedControls, int(sizeof kSharedControls / sizeof kSharedControls[0]), id);
  }
  if (!row) return d;
  d.kind = row->kind;
  d.trackBitmap = row->trackBitmap;
  d.iconId = row->iconId;
  d.nameIndex = row->nameIndex;
  d.minValue = row->minValue;
  d.maxValue = row->maxValue;
  // For the pair {31, 8}, asking 8 gives editId 8, primaryId 31 and role 2; asking 31 gives the
  // same ids with role 0.
  if (row->editId >= 0) {
    d.editId = row->editId;
    d.primaryId = row->id;
    d.role = id == row->editId ? 2 : 0;
  } else {
    d.primaryId = int16_t(id);
  }
  return d;
}

int KindOf(int id) {
  const ControlDescriptor d = DescribeControl(id);
  if (d.kind == kKindSlider && d.role == 2) return kKindSliderEdit;
  return d.kind;
}

// Scans the parameters in order and returns the first label text whose labelIndex matches; rows
// without label text are skipped.
const char* LabelName(int nameIndex) {
  const ProductInfo& product = ThisProduct();
  for (int i = 0; i < product.parameterCount; ++i) {
    const ParameterDef& row = product.parameters[i];
    if (row.labelText && row.labelIndex == nameIndex) return row.labelText;
  }
  return "-undef string-";
}

ClientRect LayoutRect(int id) {
  ClientRect r = {0, 0, 0, 0};
  const DialogTable& table = ThisDialogTable();
  // Negative ids, ids above the table's lastLayoutId and ids of 200 or more return the empty
  // rectangle without searching.
  if (id < 0 || id > table.lastLayoutId || id >= 200) return r;
  for (int i = 0; i < table.layoutCount; ++i) {
    const LayoutRow& row = table.layout[i];
    if (row.id != id) continue;
    r = {row.left, row.top, row.right, row.bottom};
    break;
  }
  // An id with no layout row, or with a degenerate one, stays empty and is not widened.
  if (r.Empty()) return r;
  const int kind = KindOf(id);
  // A button laid out at left 10, top 20 comes back at left 8, top 18; right and bottom do not
  // move.
  if (kind == kKindDialogButton || kind == kKindIconButton) {
    r.left -= 2;
    r.top -= 2;
  }
  // This is added to any button widening, so a zoom-100 button of button kind moves 4 pixels up.
  if (id == kIdZoom100) r.top -= 2;
  return r;
}

VRect PreviewPlaceholder() {
  const ClientRect r = LayoutRect(kIdPreview);
  // Only the field order changes: the render geometry takes top and left first.
  return VRect{r.top, r.left, r.bottom, r.right};
}
