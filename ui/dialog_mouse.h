// The mouse on the main dialog's painted controls: sliders dragged and clicked, the
// logo, the memory dots and the dot well acting as buttons on release, the preview
// panned with the hand. The view turns its window system's mouse messages into these
// calls (client coordinates) and delivers what they post back in order, as a message
// queue would.
#pragma once

#include "ui/dialog_table.h"
#include "ui/dialog_view.h"

// The first control whose layout rectangle holds the point among the enabled sliders,
// logo, dots, dot well and the preview; -1 for none.
int HitTestControl(int x, int y);

void DialogMouseDown(DialogView* view, int x, int y, bool rightButton, bool control);
void DialogMouseMove(DialogView* view, int x, int y);
void DialogMouseUp(DialogView* view, int x, int y);

// A slider's thumb: its left edge for a value, and the client x a press must land on
// for the slider to take the value.
int SliderThumbLeft(const ClientRect& track, int value, int minimum, int maximum);
int SliderPressX(const ClientRect& track, int value, int minimum, int maximum);
