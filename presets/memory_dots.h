// The 25 memory dots: quick slots that park the current settings in a settings file in
// the temporary folder and bring them back with a click. A small map file says which
// dots come back filled when the dialog next opens.
//
// The dot arrays live in the module, shared by every run while the host keeps it
// loaded. The functions here change the arrays, the files and the dot well's picture;
// the dialog repaints the dots and the well after each of them.
#pragma once

#include <cstdint>

#include "presets/temp_files.h"
#include "render/state_record.h"
#include "settings/settings_record.h"

enum DotState : int16_t { kDotEmpty = 0, kDotFilled = 1, kDotSelected = 2 };

struct MemoryDots {
  int16_t state[kMemoryDotCount];
  int32_t kept[kMemoryDotCount];  // comes back filled in the next run; what the map stores
  int32_t previewDot;             // the dot the well shows, or -1
};

extern MemoryDots gMemoryDots;

// At Start: every kept flag cleared, then the map file's flags when it can be read.
void ReadDotMap();
// At tear-down: the product's format version and the 25 kept flags. Under a lock the
// map is read again and only the flags this run changed replace what is there, so runs
// at the same time each keep their own dots.
void WriteDotMap();

// Dialog initialisation: no dot filled or shown; then the kept dots come back filled.
void ResetDots(StateRecord* state);
void RestoreDots();
// The opening settings go to the first dot that is not kept (its kept flag stays 0),
// which the well then shows. Returns the dot, or -1 when every dot is kept.
int StoreOpeningDot(SettingsRecord* settings, StateRecord* state);

// Parks the current settings with a fresh thumbnail in dot i and selects it; the dot
// stays empty when its file could not be written. Returns whether it was stored.
bool StoreDot(int index, SettingsRecord* settings, StateRecord* state);
// Brings dot i's settings back (without a reset first) and selects it; the name becomes
// "dot N". A file that is missing or cannot be read changes nothing: false.
bool LoadDot(int index, SettingsRecord* settings, StateRecord* state);
void ClearDot(int index, StateRecord* state);  // right-click: empty, not kept, well cleared
void UnkeepDot(int index);                     // Control-click: not kept, still filled
void DeselectDots();
// Shows dot i's thumbnail in the well; a dot without a readable thumbnail keeps what
// the well showed.
void PreviewDot(int index, SettingsRecord* settings, StateRecord* state);
void ClearDotPreview(StateRecord* state);

// A click on dot i as the dialog tells it apart: empty dots store (kept unless Control
// was held), filled dots clear (right button), unkeep (Control) or load (plain).
enum DotClick { kDotPlainClick, kDotControlClick, kDotRightClick };
// False when a filled dot's settings could not be read (nothing changed then).
bool ClickDot(int index, DotClick click, SettingsRecord* settings, StateRecord* state);
// The pointer over dot i: a filled dot other than the one shown is previewed, an empty
// dot clears the well.
void HoverDot(int index, SettingsRecord* settings, StateRecord* state);

// The scratch dot (index 25, never shown): a copy of the settings on disk while a
// command loads other settings into the dialog, so that a crash half way through
// leaves them somewhere. False when the file could not be written or read.
bool StoreScratchDot(SettingsRecord* settings, StateRecord* state);
bool LoadScratchDot(SettingsRecord* settings, StateRecord* state);
