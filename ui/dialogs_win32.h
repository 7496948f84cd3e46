// What the Win32 dialogs share.
#pragma once

#include <windows.h>

// Positions a dialog over its owner's client area (the desktop without an owner):
// centred across less a caption button's width, a third of the way down, and kept on
// the screen. Its size and z-order stay.
void PlaceDialog(HWND dialog);
