// The catalogue commands: the presets page of a folder, the memory-dots page, and the
// batch re-save of a preset folder. Each runs inside the modal dialog on the host's
// thread and reports what went wrong through the view.
#pragma once

#include <cstdint>

#include "ui/dialog_view.h"

// The catalogue button: a folder of presets published as a page, then shown.
void WritePresetsPage(DialogView* view);
// Right-click on the dot well: the picture filtered with each filled dot, as a page.
void WriteMemoryDotsPage(DialogView* view);
// Control-click on the dot well: every "q9q" / "q5q" preset of a folder is loaded,
// previewed and saved again with a fresh thumbnail ("q9q" files are then renamed to
// ".q5q"); the dialog then returns to the settings it had.
void BatchResave(DialogView* view);

// A dot picture's size: the longer side of width x height becomes 300.
void DotPictureSize(int32_t width, int32_t height, int32_t* pictureWidth, int32_t* pictureHeight);
