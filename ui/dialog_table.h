// What makes each product's main dialog its own: which kind of control every id is,
// its icon and range, the few command ids that differ, and where the preview goes.
// The labels, lists and bindings come from the product's parameter table.
#pragma once

#include <cstdint>

#include "host/host_abi.h"
#include "ui/dialog_layout.h"

enum ControlKind {
  kKindNone = -1,
  kKindSlider = 0,
  kKindLabel = 1,
  kKindSliderEdit = 2,  // reported for a slider pair's edit box
  kKindDialogButton = 4,
  kKindIconButton = 7,
  kKindChoiceList = 13,
  kKindLogo = 18,
  kKindMemoryDot = 25,
  kKindDotWell = 26,
};

// Control ids both products share.
enum ControlId {
  kIdCancel = 2,
  kIdOk = 3,
  kIdLogo = 16,
  kIdPreview = 18,
  kIdSave = 22,
  kIdRandomize = 23,
  kIdLoad = 24,
  kIdGlueList = 26,
  kIdZoomIn = 32,
  kIdZoomOut = 33,
  kIdZoom100 = 34,
  kIdSettingsName = 35,
  kIdUndo = 52,
  kIdReset = 54,
  kIdDotWell = 119,
  kIdFirstDot = 121,
  kIdLastDot = 145,
  kIdTimerCommand = 777,  // a value committed by the edit-settle timer
};

struct ControlDescriptor {
  int32_t kind;
  int32_t role;  // for a slider pair: 0 the slider, 2 its edit box
  int32_t trackBitmap;
  int32_t unused1, unused2;
  int32_t iconId;
  int32_t nameIndex;
  int32_t minValue;  // a slider's minimum; a label's alignment
  int32_t maxValue;
  int16_t editId;     // a slider pair's edit box, else -1
  int16_t primaryId;  // a slider pair's slider, else the asked id
};

// One row of a control table; a slider pair is one row for both of its ids.
struct ControlRow {
  int16_t id;
  int16_t editId;  // -1 unless a slider pair
  int8_t kind;
  int16_t iconId;
  int16_t nameIndex;
  int16_t minValue;
  int16_t maxValue;
  int16_t trackBitmap;
};

struct ClientRect {
  int32_t left, top, right, bottom;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool Contains(int32_t x, int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool Empty() const { return right <= left || bottom <= top; }
};

struct DialogTable {
  const ControlRow* controls;  // the product's own rows; the shared rows are the framework's
  int controlCount;
  int16_t nextGlueId;
  int16_t psdId;
  int16_t infoId;
  int16_t catalogueId;
  int16_t productListId;  // the product's own choice list, 0 for none
  const LayoutRow* layout;  // id 0 is the client area
  int layoutCount;
  int16_t lastLayoutId;  // ids above it have no place
  int32_t backgroundBitmap;  // the whole dialog's picture
};

// Each product supplies its table.
const DialogTable& ThisDialogTable();

ControlDescriptor DescribeControl(int id);
// The table's kind, except that a slider pair's edit box reports kSliderEdit.
int KindOf(int id);
// The layout rectangle of a control id: empty for ids the product does not place.
// Standard and icon buttons reach 2 pixels further left and up (the system draws their
// edge outside the face), the percentage button 2 more up.
ClientRect LayoutRect(int id);
// The preview placeholder as the render geometry takes it (top, left, bottom, right).
VRect PreviewPlaceholder();

// The label text of a name index; "-undef string-" for an index without one.
const char* LabelName(int nameIndex);
