// What makes each product's main dialog its own: which kind of control every id is,
// its icon and range, the few command ids that differ, and where the preview goes.
// The labels, lists and bindings come from the product's parameter table.
#pragma once

#include <cstdint>

#include "host/host_abi.h"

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

struct DialogTable {
  const ControlRow* controls;  // the product's own rows; the shared rows are the framework's
  int controlCount;
  int16_t nextGlueId;
  int16_t psdId;
  int16_t infoId;
  int16_t catalogueId;
  int16_t productListId;  // the product's own choice list, 0 for none
  VRect previewPlaceholder;  // client coordinates, top/left/bottom/right
};

// Each product supplies its table.
const DialogTable& ThisDialogTable();

ControlDescriptor DescribeControl(int id);
// The table's kind, except that a slider pair's edit box reports kSliderEdit.
int KindOf(int id);
// The label text of a name index; "-undef string-" for an index without one.
const char* LabelName(int nameIndex);
