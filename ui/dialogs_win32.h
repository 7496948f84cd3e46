// What the Win32 dialogs share.
#pragma once

#include <windows.h>

// Positions a dialog over its owner's client area (the desktop without an owner):
// centred across less a caption button's width, a third of the way down, and kept on
// the screen. Its size and z-order stay.
void PlaceDialog(HWND dialog);

// The info box with the quick-reference picture; returns at once when it is open.
void ShowInfo();
// The main dialog's window while it is open (null after): the info box closes itself
// within a second of it going.
void SetMainDialogWindow(HWND dialog);
// Where the About box sends the maker's web address: the main dialog's view while it
// is open (a scripted run records it there), the system's shell without one.
struct DialogView;
void SetUrlOpener(DialogView* view);
// Closes the About and info boxes that are still open.
void CloseAuxWindows();

// The progress window of a long job (the PSD export, a folder walk) over `owner`, which
// stays disabled until it ends; `title` is its caption. False when one is open already
// (it is brought to the front instead).
bool BeginProgressWindow(HWND owner, const char* title);
// Shows the percentage and lets the window's messages through; false once the user
// pressed Escape or closed it.
bool UpdateProgressWindow(double fraction);
void EndProgressWindow();
