// The Win32 main dialog: the skinned window of the product's DISSOLVESANSPARAM template.
// Every control is moved to its layout rectangle; the painted controls (sliders, labels,
// memory dots, the dot well, the name line) are hidden placeholders drawn over the
// background picture with GDI. The portable command layer decides everything; this
// file turns window messages into its calls and its requests into GDI and Win32 calls.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_services.h"
#include "host/plugin_globals.h"
#include "presets/memory_dots.h"
#include "product_info/product_info.h"
#include "render/preview_geometry.h"
#include "render/state_record.h"
#include "render/tiled_image.h"
#include "settings/settings_record.h"
#include "ui/dialog_commands.h"
#include "ui/dialog_mouse.h"
#include "ui/dialog_report.h"
#include "ui/dialog_script.h"
#include "ui/dialog_table.h"
#include "ui/dialog_tooltips.h"
#include "ui/dialogs.h"
#include "ui/dialogs_win32.h"
#include "ui/file_dialogs_win32.h"

namespace {

// Resource numbers of the module's bitmaps and cursors, looked up through MAKEINTRESOURCEA in the
// module returned by Instance().
constexpr int kTrackBitmap = 102;
constexpr int kThumbBitmap = 120;
constexpr int kWellBitmap = 217;
constexpr int kLogoBitmap = 171;
constexpr int kOpenHandCursor = 108;
constexpr int kClosedHandCursor = 107;
constexpr COLORREF kGreyText = RGB(140, 140, 140);
// A mask, not a bit index: a memory dot's control value has this bit set while the dot is held
// down, and PaintControlOn tests it with &.
constexpr int kPressedBit = 2;

// Every bitmap, icon, cursor, string and the dialog template in this file are loaded from this
// module handle.
HINSTANCE Instance() { return static_cast<HINSTANCE>(HostDllInstance()); }

// Every GDI object this dialog makes goes through these, so that a test can see that
// painting gives back what it takes.
int gGdiObjectsInUse = 0;

// Wraps a GDI creation call directly and passes its handle through; a failed creation returns null
// and is not counted.
template <typename T>
T Counted(T object) {
  if (object) ++gGdiObjectsInUse;
  return object;
}
// The count drops only when DeleteObject succeeds, so a null handle or one GDI refuses to delete
// leaves it unchanged.
void Release(HGDIOBJ object) {
  if (object && DeleteObject(object)) --gGdiObjectsInUse;
}

// A loaded bitmap is counted like a created object; it is given back through Release by
// ReleasePictures or the logo code.
HBITMAP LoadPicture(int id) { return Counted(LoadBitmapA(Instance(), MAKEINTRESOURCEA(id))); }

// The pictures the dialog draws, each loaded once while it is open: the background alone
// is a dialog's worth of pixels, and every label puts it back under itself whenever it
// paints. Released when the dialog's window goes.
struct LoadedPicture {
  int id;
  HBITMAP bitmap;  // null: the module has no such picture
  // Zero when the module has no such bitmap or its size could not be read; DrawPicture then blits
  // nothing.
  int width, height;
};
// Searched linearly by Picture. A reference Picture returns points into this vector, so it stays
// usable only until the next new picture is added.
std::vector<LoadedPicture> gLoadedPictures;

// Returns the cached entry, or loads the bitmap on first use. A missing resource is cached too,
// with a null bitmap, so it is not looked for again while the dialog is open.
const LoadedPicture& Picture(int id) {
  for (const LoadedPicture& picture : gLoadedPictures)
    if (picture.id == id) return picture;
  LoadedPicture loaded = {id, LoadPicture(id), 0, 0};
  BITMAP info;
  if (loaded.bitmap && GetObjectA(loaded.bitmap, sizeof info, &info)) {
    loaded.width = info.bmWidth;
    loaded.height = info.bmHeight;
  }
  gLoadedPictures.push_back(loaded);
  return gLoadedPictures.back();
}

// Runs on WM_DESTROY; because the cache is emptied, the next dialog loads each picture again.
void ReleasePictures() {
  for (const LoadedPicture& picture : gLoadedPictures) Release(picture.bitmap);
  gLoadedPictures.clear();
}

// Draws a bitmap resource at (x, y); false when the module has no such picture.
bool DrawPicture(HDC dc, int id, int x, int y) {
  const LoadedPicture& picture = Picture(id);
  if (!picture.bitmap) return false;
  // The bitmap is selected into a memory DC as the blit's source; the old selection goes back
  // before the DC is deleted, so the bitmap is not left selected.
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(memory, picture.bitmap);
  BitBlt(dc, x, y, picture.width, picture.height, memory, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  DeleteDC(memory);
  return true;
}

RECT ToRect(const ClientRect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

// The background picture again under one control.
void RestoreBackground(HDC dc, const ClientRect& r) {
  // The clip is narrowed to the control's rectangle, so the whole-dialog blit only repaints that
  // part; RestoreDC brings back the caller's clip.
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
  DrawPicture(dc, ThisDialogTable().backgroundBitmap, 0, 0);
  RestoreDC(dc, saved);
}

// A negative height asks for the character height: MulDiv(8, 96, 72) rounds 10.67 to 11, so the
// font is 11 pixels tall on any screen.
HFONT MakeLabelFont() {
  // 8 points at 96 dots per inch, whatever the screen says.
  return Counted(CreateFontA(-MulDiv(8, 96, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, FIXED_PITCH | FF_DONTCARE, "Arial"));
}

// A text in the label font: alignment 1 left, 0 right, else centred; moved up by `lift`.
void DrawLabelText(HDC dc, const ClientRect& area, const char* text, int alignment,
                   COLORREF colour, int lift, bool clip) {
  // A font is made for each call and released at the end, so painting leaves the GDI count where
  // it was.
  HFONT font = MakeLabelFont();
  HGDIOBJ oldFont = SelectObject(dc, font);
  const int saved = SaveDC(dc);
  if (clip) IntersectClipRect(dc, area.left, area.top, area.right, area.bottom);
  RECT box = ToRect(area);
  // Vertical placement: for an area 20 pixels high and a lift of 2, the box moves up 2 and down
  // (20 - 14) / 2 = 3, a net 1 pixel down.
  box.bottom -= 2;
  OffsetRect(&box, 0, -lift);
  OffsetRect(&box, 0, (area.Height() - 14) / 2);
  RECT measured = box;
  // DT_CALCRECT only measures; `measured` comes back as wide as the text.
  DrawTextA(dc, text, -1, &measured, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  // Free width: a 100-pixel box and 60-pixel text give 40, so right alignment shifts the text 40
  // pixels and centring 20. Text wider than the box gives a negative value and shifts it left.
  const int spare = (box.right - box.left) - (measured.right - measured.left);
  if (alignment == 0) OffsetRect(&box, spare, 0);
  else if (alignment != 1) OffsetRect(&box, spare / 2, 0);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour);
  TextOutA(dc, box.left, box.top, text, int(std::strlen(text)));
  RestoreDC(dc, saved);
  SelectObject(dc, oldFont);
  Release(font);
}

// A one-pixel bevel: left and top edges in the first colour, right and bottom in the second, drawn
// on the last pixel row and column inside the exclusive RECT.
void FrameWith(HDC dc, const RECT& r, COLORREF topLeft, COLORREF bottomRight) {
  HPEN light = Counted(CreatePen(PS_SOLID, 1, topLeft));
  HPEN dark = Counted(CreatePen(PS_SOLID, 1, bottomRight));
  HGDIOBJ old = SelectObject(dc, light);
  MoveToEx(dc, r.left, r.bottom - 1, nullptr);
  LineTo(dc, r.left, r.top);
  LineTo(dc, r.right - 1, r.top);
  SelectObject(dc, dark);
  LineTo(dc, r.right - 1, r.bottom - 1);
  LineTo(dc, r.left, r.bottom - 1);
  SelectObject(dc, old);
  Release(light);
  Release(dark);
}

void FillWith(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH brush = Counted(CreateSolidBrush(colour));
  FillRect(dc, &r, brush);
  Release(brush);
}

// Picks between the track picture and a drawn flat track, then adds the thumb picture for an
// enabled slider.
void PaintSlider(HDC dc, int id) {
  const ClientRect r = LayoutRect(id);
  const ControlDescriptor d = DescribeControl(id);
  const bool enabled = gState->controlEnabled[id] != 0;
  // The track picture is used only when the slider is enabled, its descriptor names a picture (>=
  // 0) and the module has it; every other case draws the flat track.
  if (!(enabled && d.trackBitmap >= 0 && DrawPicture(dc, d.trackBitmap, r.left, r.top))) {
    // A flat track when there is no picture, or the slider is disabled.
    RECT flat = {r.left, r.top, r.right - 2, r.top + 11};
    COLORREF light = kGreyText;
    // Enabled: pale blue fill, black outline, then a grey and white bevel one pixel inside.
    // Disabled: grey fill with a grey outline only.
    if (enabled) {
      FillWith(dc, flat, RGB(222, 222, 255));
      FrameWith(dc, flat, RGB(0, 0, 0), RGB(0, 0, 0));
      InflateRect(&flat, -1, -1);
      light = RGB(255, 255, 255);
    } else {
      FillWith(dc, flat, RGB(222, 222, 222));
    }
    FrameWith(dc, flat, kGreyText, light);
  }
  // A disabled slider shows no thumb.
  if (!enabled) return;
  // The thumb's x comes from SliderThumbLeft given the rectangle, the control's value and its
  // descriptor's range; the thumb sits one pixel below the top.
  const int x = SliderThumbLeft(r, gDialogControls.value[id], d.minValue, d.maxValue);
  DrawPicture(dc, kThumbBitmap, x, r.top + 1);
}

// Chooses a bitmap resource from the dot's state, kept flag and pressed look. An empty dot ignores
// the kept flag; any state other than empty or selected takes the last branch.
int DotPicture(int index, bool pressed) {
  const int state = gMemoryDots.state[index];
  const bool kept = gMemoryDots.kept[index] != 0;
  if (state == kDotEmpty) return pressed ? 210 : 203;
  if (state == kDotSelected) return kept ? (pressed ? 212 : 208) : (pressed ? 211 : 202);
  return kept ? (pressed ? 216 : 215) : (pressed ? 214 : 213);
}

// Declared ahead so the view's painting can call it; it is defined after gView.
void ShowPixels(HDC dc, const PSPixelMap& map, const VRect& source, int row, int column);

// ---- the view ------------------------------------------------------------------------

struct Win32View : DialogView {
  HWND dialog = nullptr;
  DialogEvents events;
  bool recording = false;  // a host's script plays the user: keep the report
  // Remembered so WM_SETCURSOR can put the same cursor back whenever the system asks.
  int cursorState = kCursorArrow;
  // True only when BeginProgressWindow succeeded, so EndProgress closes only a window that opened.
  bool progressShown = false;
  // The wParam of the last button-down, reused as the flags of the mouse moves this view posts.
  WPARAM lastPressFlags = 0;

  HWND Item(int id) const { return GetDlgItem(dialog, id); }

  // Paints outside WM_PAINT through a borrowed window DC, which is always given back.
  void PaintControl(int id) override {
    HDC dc = GetDC(dialog);
    PaintControlOn(dc, id);
    ReleaseDC(dialog, dc);
  }

  // Draws one painted control onto `dc`. The percentage button, ids out of range and controls
  // whose layout rectangle is empty are skipped.
  void PaintControlOn(HDC dc, int id) {
    if (id < 0 || id >= kDialogControlCount || id == kIdZoom100) return;
    const ClientRect r = LayoutRect(id);
    if (r.Empty()) return;
    // The name line: background first because the text is drawn transparently, then the name
    // centred (alignment 2), one pixel in from the left, lifted 2 and clipped to the line.
    if (id == kIdSettingsName) {
      RestoreBackground(dc, r);
      ClientRect line = r;
      line.left += 1;
      DrawLabelText(dc, line, gSettings->settingsName, 2, RGB(0, 0, 0), 2, true);
      return;
    }
    // The well's frame picture first, then the chosen dot's thumbnail inside it.
    if (id == kIdDotWell) {
      DrawPicture(dc, kWellBitmap, r.left, r.top);
      PaintWellPicture(dc, r);
      return;
    }
    const ControlDescriptor d = DescribeControl(id);
    switch (KindOf(id)) {
      case kKindSlider:
        PaintSlider(dc, id);
        break;
      case kKindLabel:
        RestoreBackground(dc, r);
        // For labels the descriptor's minValue is the alignment (1 left, 0 right, else centred); a
        // disabled label is grey.
        DrawLabelText(dc, r, LabelName(d.nameIndex), d.minValue,
                      gState->controlEnabled[id] ? RGB(0, 0, 0) : kGreyText, 2, false);
        break;
      case kKindMemoryDot: {
        const bool pressed = (gDialogControls.value[id] & kPressedBit) != 0;
        // The dot's index is its id counted from kIdFirstDot; the picture sits 2 pixels below the
        // rectangle's top.
        DrawPicture(dc, DotPicture(id - kIdFirstDot, pressed), r.left, r.top + 2);
        break;
      }
      default:
        break;  // the standard controls paint themselves
    }
  }

  // The thumbnail of the dot the well shows, 88 x 88 inside the frame, through the
  // host's display routine as interleaved RGB.
  void PaintWellPicture(HDC dc, const ClientRect& r) {
    // Draws nothing unless the image is valid RGBA8 and the host offers a display routine.
    const TiledImage& image = gState->dotPreviewImage;
    if (!image.valid || image.format != kTiledRgba8 || !gFilterRecord->displayPixels) return;
    // Four pixels of frame on each side: a 96-pixel-wide well gives an 88-pixel square, placed at
    // top + 4 and left + 4.
    const int side = r.Width() - 8;
    if (side <= 0) return;
    std::string rgb(size_t(side) * side * 3, '\0');
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        // A null pixel abandons the whole thumbnail, so a half-filled buffer is never shown.
        const uint8_t* pixel = TiledPixelClamped(&image, 0, x, y);
        if (!pixel) return;
        // One word a pixel: red in the top byte, then green, blue and alpha.
        uint32_t word;
        std::memcpy(&word, pixel, 4);
        char* out = &rgb[(size_t(y) * side + x) * 3];
        out[0] = char(word >> 24);
        out[1] = char(word >> 16);
        out[2] = char(word >> 8);
      }
    // Interleaved layout: three bytes a pixel (colBytes 3), each channel one byte from the next
    // (planeBytes 1), side * 3 bytes a row.
    PSPixelMap map = {};
    map.version = 1;
    map.bounds = VRect{0, 0, side, side};
    map.imageMode = plugInModeRGBColor;
    map.rowBytes = side * 3;
    map.colBytes = 3;
    map.planeBytes = 1;
    map.baseAddr = &rgb[0];
    ShowPixels(dc, map, map.bounds, r.top + 4, r.left + 4);
  }

  void PaintPreviewOn(HDC dc) {
    const ClientRect w = LayoutRect(kIdPreview);
    // The picture area is 2 pixels inside the layout rectangle; the outline is drawn one pixel
    // around it, with the null brush so the inside is not filled.
    const RECT inner = {w.left + 2, w.top + 2, w.right - 2, w.bottom - 2};
    // The pane's frame.
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, inner.left - 1, inner.top - 1, inner.right + 1, inner.bottom + 1);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);

    // The geometry is recomputed from the current scale before the buffer's size and view
    // rectangle are read.
    ComputePreviewGeometry(gSettings->previewScale);
    const PreviewBuffer& preview = gState->previewBuffer;
    VRect region = gState->viewRect;
    const int width = preview.width, height = preview.height;
    // Centred in the pane: a pane from 10 to 210 and a 150-pixel preview give a left edge of (220
    // - 150) / 2 = 35.
    const int left = (w.left + w.right - width) / 2;
    const int top = (w.top + w.bottom - height) / 2;
    const int saved = SaveDC(dc);
    if (preview.buffer.memory && gFilterRecord->displayPixels && width > 0 && height > 0) {
      // A reversed view rectangle is turned round before it is handed to the host.
      if (region.right < region.left) std::swap(region.left, region.right);
      PSPixelMap map = {};
      map.version = 1;
      map.bounds = region;
      map.imageMode = ModeIsGray() ? plugInModeGrayScale : plugInModeRGBColor;
      // A planar layout: one byte a sample, width bytes a row, and planeSize bytes from one
      // channel's plane to the next.
      map.rowBytes = width;
      map.colBytes = 1;
      map.planeBytes = preview.planeSize;
      map.baseAddr = preview.buffer.memory;
      ShowPixels(dc, map, region, top, left);
      // The picture is cut out of the clip so the white fill below only covers the margin;
      // RestoreDC removes the cut.
      ExcludeClipRect(dc, left, top, left + width, top + height);
    }
    // White where the picture does not reach.
    FillRect(dc, &inner, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    RestoreDC(dc, saved);
  }

  void PaintPreview() override {
    // Counted even when the host cannot preview, so the report shows every repaint the command
    // layer asked for.
    ++events.previewPaints;
    if (!gSettings->hostCanPreview) return;
    HDC dc = GetDC(dialog);
    PaintPreviewOn(dc);
    ReleaseDC(dialog, dc);
  }

  void PaintEverything(HDC dc) {
    if (gSettings->hostCanPreview) PaintPreviewOn(dc);
    for (int id = 0; id < kDialogControlCount; ++id) PaintControlOn(dc, id);
  }

  // The painted controls have no window of their own to redraw, so every control is repainted
  // after its state changes.
  void EnableControl(int id, bool enabled) override {
    if (HWND item = Item(id)) EnableWindow(item, enabled);
    PaintControl(id);
  }
  void SetButtonText(int id, const char* text) override { SetDlgItemTextA(dialog, id, text); }
  void ReadEditText(int id, char* text, size_t capacity) override {
    if (capacity == 0) return;
    // The buffer holds an empty string if GetDlgItemTextA fails; the capacity is clamped to what
    // an int can carry.
    text[0] = 0;
    GetDlgItemTextA(dialog, id, text, int(capacity > 0x7fffffff ? 0x7fffffff : capacity));
  }
  void WriteEditText(int id, const char* text) override { SetDlgItemTextA(dialog, id, text); }
  void FillList(int id, const char* const* entries, int count) override {
    HWND list = Item(id);
    if (!list) return;
    // The list is emptied first, so afterwards it holds exactly `entries` in their order.
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    for (int i = 0; i < count; ++i)
      SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entries[i]));
  }
  void SelectListEntry(int id, int index) override {
    if (HWND list = Item(id)) SendMessageA(list, CB_SETCURSEL, WPARAM(index), 0);
  }
  int SelectedListEntry(int id) override {
    HWND list = Item(id);
    if (!list) return -1;
    const LRESULT selected = SendMessageA(list, CB_GETCURSEL, 0, 0);
    // No selection (CB_ERR) is reported as -1, as the headless view does.
    return selected == CB_ERR ? -1 : int(selected);
  }

  // A path too long for `capacity` is reported to the user; a cancelled dialog only leaves an
  // event. Both return false.
  bool ChooseFile(const FileRequest& request, char* path, size_t capacity) override {
    const std::string what = request.save ? "save" : "open";
    const FileDialogAnswer answer = RunFileDialog(dialog, request, path, capacity);
    if (answer == kFilePathTooLong) {
      events.Add(what + " dialog: path too long");
      ReportProblem("The chosen file's path is too long.");
      return false;
    }
    if (answer != kFileChosen) {
      events.Add(what + " dialog cancelled");
      return false;
    }
    events.Add(what + " dialog (proposed \"" + (request.proposedName ? request.proposedName : "") +
               "\"): " + path);
    return true;
  }

  // The command layer's timer id becomes the window timer id; WM_TIMER passes on only
  // kEditSettleTimer.
  void StartTimer(int id, int periodMs) override { SetTimer(dialog, UINT_PTR(id), UINT(periodMs), nullptr); }
  void KillTimer(int id) override { ::KillTimer(dialog, UINT_PTR(id)); }

  void SetCursor(int state) override {
    // A repeated request for the arrow is skipped; any other state is applied at once.
    if (state == kCursorArrow && cursorState == kCursorArrow) return;
    cursorState = state;
    ApplyCursor();
  }
  void ApplyCursor() const {
    HCURSOR cursor = nullptr;
    if (cursorState == kCursorOpenHand) cursor = LoadCursorA(Instance(), MAKEINTRESOURCEA(kOpenHandCursor));
    if (cursorState == kCursorClosedHand) cursor = LoadCursorA(Instance(), MAKEINTRESOURCEA(kClosedHandCursor));
    if (cursorState == kCursorWait) cursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32514));  // IDC_WAIT
    // The arrow is the fallback for a missing cursor resource or an unknown state.
    if (!cursor) cursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));                      // IDC_ARROW
    ::SetCursor(cursor);
  }

  void CaptureMouse(bool capture) override {
    // Capture is released only when this dialog holds it, so another window's capture is left
    // alone.
    if (capture) SetCapture(dialog);
    else if (GetCapture() == dialog) ReleaseCapture();
  }
  void PostMouseMove(int x, int y) override {
    // The move arrives as a WM_MOUSEMOVE after the current message, handled like one from the
    // mouse.
    PostMessageA(dialog, WM_MOUSEMOVE, lastPressFlags, MAKELPARAM(x, y));
  }
  // A WM_COMMAND with notification code 0, which OnCommand treats as a click unless the id is a
  // choice list.
  void PostCommand(int id) override { PostMessageA(dialog, WM_COMMAND, WPARAM(id), 0); }

  void OpenUrl(const char* url) override {
    events.Add(std::string("open ") + url);
    // Always recorded for the report; only a run without a script opens it.
    if (!recording) ShellExecuteA(nullptr, "open", url, nullptr, nullptr, SW_SHOWNORMAL);
  }
  void OpenDocument(const char* path) override {
    events.Add(std::string("show ") + path);
    // A scripted run checks the page itself; it opens no browser.
    if (!recording) ShellExecuteA(nullptr, "open", path, nullptr, nullptr, SW_SHOWNORMAL);
  }
  void BeginProgress(const char* title) override {
    events.ProgressBegins(title);
    progressShown = BeginProgressWindow(dialog, title);
  }
  bool UpdateProgress(double fraction) override {
    events.progressShown = fraction;
    return UpdateProgressWindow(fraction);
  }
  void EndProgress() override {
    events.ProgressEnds();
    if (progressShown) EndProgressWindow();
    progressShown = false;
    // The cursor goes back to the arrow after any progress, since the command layer may have set
    // the wait cursor.
    SetCursor(kCursorArrow);
  }
  void ShowAboutBox() override {
    events.Add("about box");
    ShowAbout();
  }
  void ShowInfoBox() override {
    events.Add("info box");
    ShowInfo();
  }
  void ReportProblem(const char* text) override {
    events.Add(std::string("problem: ") + text);
    // The box is owned by the dialog and titled with the product name.
    MessageBoxA(dialog, text, ThisProduct().productName, MB_OK | MB_ICONWARNING);
  }
  void EndDialog(int result) override {
    events.Add(result == kIdOk ? "ok" : "cancel");
    // Undoes what WM_INITDIALOG registered and closes the auxiliary windows before the modal loop
    // ends; `result` becomes DialogBoxParamA's return.
    SetMainDialogWindow(nullptr);
    SetUrlOpener(nullptr);
    CloseAuxWindows();
    ::EndDialog(dialog, result);
  }
};

Win32View* gView = nullptr;  // the open dialog's view (one at a time)

void ShowPixels(HDC dc, const PSPixelMap& map, const VRect& source, int row, int column) {
  // Row and column are the top and left of the destination; the DC is passed to the host as its
  // platform context.
  gFilterRecord->displayPixels(&map, &source, row, column, reinterpret_cast<intptr_t>(dc));
}

// ---- layout ----------------------------------------------------------------------------

void LayOut(HWND dialog) {
  // Layout id 0 is the client area; AdjustWindowRectEx turns that size into a window size for the
  // dialog's styles (no menu), and only the size changes.
  const ClientRect client = LayoutRect(0);
  RECT frame = {0, 0, client.Width(), client.Height()};
  AdjustWindowRectEx(&frame, DWORD(GetWindowLongPtrA(dialog, GWL_STYLE)), FALSE,
                     DWORD(GetWindowLongPtrA(dialog, GWL_EXSTYLE)));
  SetWindowPos(dialog, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // From id 1, since id 0 is the dialog itself.
  for (int id = 1; id < kDialogControlCount; ++id) {
    HWND item = GetDlgItem(dialog, id);
    if (!item) continue;
    ClientRect r = LayoutRect(id);
    // A drop-down list may open as tall as the dialog.
    if (KindOf(id) == kKindChoiceList) r.bottom = r.top + client.Height();
    RECT window, inside;
    GetWindowRect(item, &window);
    GetClientRect(item, &inside);
    // Border widths are window size minus client size: a control 24 wide with a client 20 wide has
    // borderX 4, so a 50-pixel layout width becomes a 54-pixel window.
    const int borderX = (window.right - window.left) - inside.right;
    const int borderY = (window.bottom - window.top) - inside.bottom;
    SetWindowPos(item, nullptr, r.left, r.top, r.Width() + borderX, r.Height() + borderY,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// Icons sized for their button: the big buttons show the 32-pixel picture, the small
// ones the 16-pixel picture.
HICON gButtonIcons[kDialogControlCount];

// Icon buttons get an icon sized by their rectangle, and the logo static gets its bitmap.
void LoadButtonIcons(HWND dialog) {
  for (int id = 1; id < kDialogControlCount; ++id) {
    const ControlDescriptor d = DescribeControl(id);
    HWND item = GetDlgItem(dialog, id);
    if (d.kind != kKindIconButton || !item) continue;
    const ClientRect r = LayoutRect(id);
    // 32 pixels only when the button is at least 40 wide and 28 high: 44 x 30 gets 32, 40 x 27
    // gets 16.
    const int side = r.Width() >= 40 && r.Height() >= 28 ? 32 : 16;
    gButtonIcons[id] = static_cast<HICON>(
        LoadImageA(Instance(), MAKEINTRESOURCEA(d.iconId), IMAGE_ICON, side, side, LR_DEFAULTCOLOR));
    // The caption is cleared, so a button whose icon failed to load is left blank.
    SetWindowTextA(item, "");
    if (gButtonIcons[id])
      SendMessageA(item, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(gButtonIcons[id]));
  }
  if (HWND logo = GetDlgItem(dialog, kIdLogo)) {
    HBITMAP picture = LoadPicture(kLogoBitmap);
    // STM_SETIMAGE hands back the static's previous bitmap, which is released; the new one stays
    // with the control until ReleaseButtonIcons.
    HBITMAP previous = reinterpret_cast<HBITMAP>(
        SendMessageA(logo, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture)));
    Release(previous);
  }
}

// Destroys the icons and nulls their slots so the next dialog starts empty; setting a null logo
// image returns the loaded bitmap for release.
void ReleaseButtonIcons(HWND dialog) {
  for (HICON& icon : gButtonIcons) {
    if (icon) DestroyIcon(icon);
    icon = nullptr;
  }
  if (HWND logo = GetDlgItem(dialog, kIdLogo))
    Release(reinterpret_cast<HBITMAP>(SendMessageA(logo, STM_SETIMAGE, IMAGE_BITMAP, 0)));
}

// ---- tooltips ------------------------------------------------------------------------------
// Buttons and lists get a tooltip window each that watches the control; the painted
// controls, edit boxes and the percentage button share one that the dialog feeds with
// its mouse messages. The texts are string resources kTooltipTextBase + id, which the
// build writes from the product table (dialog_tooltips.h).

HWND gControlWindows[kDialogControlCount];
// The one shared tip for painted controls, edit boxes and the percentage button; null when it
// could not be made.
HWND gDialogTooltip = nullptr;
// The layout id under the mouse for the shared tip, or -1 when none.
int gHoverControl = -1;
// Static because the tooltip reads the text after TooltipText returns.
char gTooltipText[260];

// Records each id's window, null where there is none, so TooltipText can match a per-control tip
// back to its id.
void CreateTooltips(HWND dialog) {
  INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&classes);
  gDialogTooltip = nullptr;
  gHoverControl = -1;
  for (int id = 1; id < kDialogControlCount; ++id) {
    HWND item = GetDlgItem(dialog, id);
    gControlWindows[id] = item;
    const int kind = KindOf(id);
    // TTF_SUBCLASS lets the tip watch the control's own mouse messages; the tool's id is the
    // control's handle, which TooltipText looks up.
    if (item && (kind == kKindIconButton || kind == kKindDialogButton || kind == kKindChoiceList)) {
      HWND tip = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dialog, nullptr, Instance(), nullptr);
      if (!tip) continue;
      TOOLINFOA tool = {};
      // The first version's size is accepted by every common controls version.
      tool.cbSize = TTTOOLINFOA_V1_SIZE;
      tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
      tool.hwnd = dialog;
      tool.uId = reinterpret_cast<UINT_PTR>(item);
      tool.lpszText = LPSTR_TEXTCALLBACKA;
      SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
      continue;
    }
    // The first id that is not a button or list, with or without a window, makes the shared tip;
    // later ones reuse it.
    if (gDialogTooltip) continue;
    gDialogTooltip = CreateWindowExA(WS_EX_TRANSPARENT, TOOLTIPS_CLASSA, nullptr, TTS_NOPREFIX, 0, 0, 0, 0,
                                     dialog, nullptr, Instance(), nullptr);
    if (!gDialogTooltip) continue;
    TOOLINFOA tool = {};
    tool.cbSize = TTTOOLINFOA_V1_SIZE;
    // One tool, id 0, covering the whole client area; TooltipText tells it apart by idFrom 0.
    tool.uFlags = TTF_TRANSPARENT;
    tool.hwnd = dialog;
    tool.uId = 0;
    tool.lpszText = LPSTR_TEXTCALLBACKA;
    SendMessageA(gDialogTooltip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
    // The client rectangle is given after the tool exists, through TTM_NEWTOOLRECTA.
    GetClientRect(dialog, &tool.rect);
    SendMessageA(gDialogTooltip, TTM_NEWTOOLRECTA, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

// Finds the layout control under the pointer and passes the message to the shared tip. A
// non-client move finds none, as the pointer has left the client area.
void RelayToTooltip(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!gDialogTooltip) return;
  int found = -1;
  if (message != WM_NCMOUSEMOVE) {
    const int x = int(short(LOWORD(lParam))), y = int(short(HIWORD(lParam)));
    // From id 1: the layout's id 0 is the whole client area, which has no text.
    for (int id = 1; id < kDialogControlCount && found < 0; ++id)
      if (LayoutRect(id).Contains(x, y)) found = id;
  }
  // A new control: the shown tip goes, and asks for its text again when it comes back.
  if (found > 0 && found != gHoverControl) SendMessageA(gDialogTooltip, TTM_POP, 0, 0);
  // Set even when nothing is found, so moving off a control and back onto it pops and refreshes
  // the tip.
  gHoverControl = found;
  MSG relayed = {dialog, message, wParam, lParam, 0, {0, 0}};
  SendMessageA(gDialogTooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&relayed));
}

// Per-control tips are matched by window handle; the shared tip uses the hovered id.
void TooltipText(NMTTDISPINFOA* request) {
  int id = -1;
  if (request->hdr.idFrom == 0) {
    id = gHoverControl;
  } else {
    for (int i = 1; i < kDialogControlCount && id < 0; ++i)
      if (gControlWindows[i] && reinterpret_cast<UINT_PTR>(gControlWindows[i]) == request->hdr.idFrom) id = i;
  }
  gTooltipText[0] = 0;
  // Only ids 1 to 200 have a text; any other leaves the tip empty.
  if (id >= 1 && id <= 200) LoadStringA(Instance(), UINT(kTooltipTextBase + id), gTooltipText, sizeof gTooltipText);
  request->lpszText = gTooltipText;
}

// ---- messages --------------------------------------------------------------------------

int ClientX(LPARAM lParam) { return int(short(LOWORD(lParam))); }
// The coordinates go through short so points left of or above the client area, possible while the
// mouse is captured, come out negative.
int ClientY(LPARAM lParam) { return int(short(HIWORD(lParam))); }

// Choice lists report only selection changes; any other control's EN_CHANGE is an edit; code 0
// (button clicks, Enter, Escape and posted commands) is a click; every other code is dropped.
void OnCommand(Win32View* view, WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  const int code = HIWORD(wParam);
  if (KindOf(id) == kKindChoiceList) {
    if (code == CBN_SELCHANGE) DialogNotify(view, id, kNotifyListChanged);
    return;
  }
  if (code == EN_CHANGE) {
    DialogNotify(view, id, kNotifyEditChanged);
    return;
  }
  if (code != 0) return;
  // Enter and Escape come as IDOK and IDCANCEL from the dialog manager.
  (void)lParam;
  DialogNotify(view, id, kNotifyClick);
}

// gView is set by RunMainDialog before the dialog box is created, so WM_INITDIALOG finds the view
// without its lParam.
INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  Win32View* view = gView;
  if (message == WM_INITDIALOG) {
    // The order matters: the view gets its window before anything calls back into it, controls are
    // sized before tooltips and icons read their rectangles, and DialogInitialise runs once the
    // controls exist.
    view->dialog = dialog;
    SetMainDialogWindow(dialog);
    SetUrlOpener(view);
    LayOut(dialog);
    CreateTooltips(dialog);
    PlaceDialog(dialog);
    LoadButtonIcons(dialog);
    DialogInitialise(view);
    HDC dc = GetDC(dialog);
    view->PaintEverything(dc);
    ReleaseDC(dialog, dc);
    return FALSE;  // the focus stays where the system put it
  }
  // Messages that arrive before WM_INITDIALOG, or for another window, get default handling.
  if (!view || view->dialog != dialog) return FALSE;
  // Every mouse message reaches the shared tip before the dialog acts on it.
  if ((message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || message == WM_NCMOUSEMOVE)
    RelayToTooltip(dialog, message, wParam, lParam);
  switch (message) {
    case WM_NOTIFY:
      if (reinterpret_cast<NMHDR*>(lParam)->code == TTN_NEEDTEXTA) {
        TooltipText(reinterpret_cast<NMTTDISPINFOA*>(lParam));
        return TRUE;
      }
      return FALSE;
    // White first, then the background picture over it; returning TRUE stops the system erasing
    // again.
    case WM_ERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      RECT client;
      GetClientRect(dialog, &client);
      FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      DrawPicture(dc, ThisDialogTable().backgroundBitmap, 0, 0);
      return TRUE;
    }
    case WM_PAINT: {
      // The whole dialog is repainted whatever the update region.
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(dialog, &paint);
      view->PaintEverything(dc);
      EndPaint(dialog, &paint);
      return TRUE;
    }
    case WM_DRAWITEM:
      // Answered without drawing.
      return TRUE;
    case WM_DESTROY:
      // The pictures and icons go here, so the GDI count is back to its start before RunMainDialog
      // compares it.
      ReleaseButtonIcons(dialog);
      ReleasePictures();
      return FALSE;
    case WM_CTLCOLORSTATIC:
      // Statics show the background picture through.
      return reinterpret_cast<INT_PTR>(GetStockObject(NULL_BRUSH));
    case WM_COMMAND:
      OnCommand(view, wParam, lParam);
      return TRUE;
    case WM_TIMER:
      if (wParam == kEditSettleTimer) DialogSettleTimerFired(view);
      return TRUE;
    case WM_SETCURSOR:
      // Only a non-arrow cursor over the client area is set here; DWLP_MSGRESULT TRUE keeps the
      // system from replacing it, while every other case gets default handling.
      if (view->cursorState != kCursorArrow && LOWORD(lParam) == HTCLIENT) {
        view->ApplyCursor();
        SetWindowLongPtrA(dialog, DWLP_MSGRESULT, TRUE);
        return TRUE;
      }
      return FALSE;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      // Kept for the moves this view posts later; the control flag counts only for the left
      // button.
      view->lastPressFlags = wParam;
      DialogMouseDown(view, ClientX(lParam), ClientY(lParam), message == WM_RBUTTONDOWN,
                      message == WM_LBUTTONDOWN && (wParam & MK_CONTROL));
      return TRUE;
    case WM_MOUSEMOVE:
      DialogMouseMove(view, ClientX(lParam), ClientY(lParam));
      return TRUE;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      DialogMouseUp(view, ClientX(lParam), ClientY(lParam));
      return TRUE;
  }
  return FALSE;
}

// Version 6 common controls for the dialog: the module's own manifest, activated around
// the dialog so that the host's context does not decide how buttons and lists look.
struct CommonControlsContext {
  // Invalid handle and inactive until the constructor succeeds, so the destructor undoes only what
  // was done.
  HANDLE context = INVALID_HANDLE_VALUE;
  ULONG_PTR cookie = 0;
  bool active = false;
  CommonControlsContext() {
    char modulePath[MAX_PATH] = {};
    // With ACTCTX_FLAG_HMODULE_VALID the manifest resource is read from the module handle; the
    // path fills lpSource.
    GetModuleFileNameA(Instance(), modulePath, MAX_PATH);
    ACTCTXA request = {};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.hModule = Instance();
    request.lpSource = modulePath;
    request.lpResourceName = MAKEINTRESOURCEA(2);
    context = CreateActCtxA(&request);
    if (context != INVALID_HANDLE_VALUE) active = ActivateActCtx(context, &cookie) != FALSE;
  }
  // Deactivated before it is released, the reverse of the constructor's order.
  ~CommonControlsContext() {
    if (active) DeactivateActCtx(0, cookie);
    if (context != INVALID_HANDLE_VALUE) ReleaseActCtx(context);
  }
};

}  // namespace

bool RunMainDialog(StateRecord* state) {
  // No state or settings means no dialog and a false answer.
  if (!state || !gSettings) return false;
  state->dialogEntered = 1;
  // A reference to the pending script; it is copied before ForgetDialogScript so the report
  // callback and context come from a copy that forgetting cannot change.
  const DialogScript& script = PendingDialogScript();
  Win32View view;
  view.recording = script.present;
  // Set before the dialog box exists so MainDialogProc can find the view, and cleared after it
  // ends.
  gView = &view;
  // The difference from this snapshot after the dialog shows GDI objects painting did not give
  // back.
  const int gdiBefore = gGdiObjectsInUse;
  // The host's window owns the dialog when the host supplies one; otherwise it has no owner.
  const HWND owner = gFilterRecord->platformData
                         ? reinterpret_cast<HWND>(gFilterRecord->platformData->hwnd)
                         : nullptr;
  INT_PTR ended;
  {
    // The activation context is active only while the dialog box runs and is undone when this
    // block ends.
    CommonControlsContext controls;
    ended = DialogBoxParamA(Instance(), "DISSOLVESANSPARAM", owner, MainDialogProc,
                            reinterpret_cast<LPARAM>(state));
  }
  gView = nullptr;
  // Repeats EndDialog's clearing for a dialog that ended without it, such as one whose window was
  // never made.
  SetMainDialogWindow(nullptr);
  SetUrlOpener(nullptr);
  if (ended == -1) {
    // No window: as if the user cancelled.
    view.events.Add("no dialog window");
    // A dialog that could not be shown counts as the user cancelling.
    SetResult(userCanceledErr);
  }
  if (gGdiObjectsInUse != gdiBefore)
    view.events.Add("GDI objects left: " + std::to_string(gGdiObjectsInUse - gdiBefore));
  if (script.present) {
    const DialogScript kept = script;
    ForgetDialogScript();
    if (kept.report) kept.report(DialogReportJson(view.events).c_str(), kept.context);
  }
  // True only when OK ended the dialog box and the command layer recorded a result of 1.
  return ended == kIdOk && state->dialogResult == 1;
}
