// The catalogue pages and the batch re-save.
#include "ui/catalogue_commands.h"

#include <cctype>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/jpeg_file.h"
#include "host/host_services.h"
#include "host/image_access.h"
#include "host/plugin_globals.h"
#include "platform/platform.h"
#include "presets/html_catalogue.h"
#include "presets/memory_dots.h"
#include "presets/settings_io.h"
#include "presets/temp_files.h"
#include "product_info/product_info.h"
#include "render/image_sampling.h"
#include "render/render_driver.h"
#include "render/state_record.h"
#include "render/tiled_image.h"
#include "settings/settings_record.h"
#include "ui/dialog_commands.h"
#include "ui/dialog_table.h"
#include "ui/preset_commands.h"

namespace {

const char kSourceFolderTitle[] = "Choose any file in the source folder";
constexpr int32_t kDotPictureSide = 300;

bool gPresetsPageRunning = false;
bool gBatchRunning = false;

bool ContainsIgnoringCase(const char* text, const char* part) {
  const size_t n = std::strlen(part);
  for (const char* p = text; *p; ++p) {
    size_t i = 0;
    while (i < n && p[i] &&
           std::tolower(static_cast<unsigned char>(p[i])) == std::tolower(static_cast<unsigned char>(part[i])))
      ++i;
    if (i == n) return true;
  }
  return n == 0;
}

void Report(DialogView* view, const char* format, const char* path) {
  char problem[kPathMax + 128];
  std::snprintf(problem, sizeof problem, format, path);
  view->ReportProblem(problem);
}

// The save dialog of a page: HTML files, the proposed name, starting in and
// remembering the output folder.
bool ChoosePagePath(DialogView* view, const char* kind, char* path, size_t capacity) {
  char proposed[96];
  std::snprintf(proposed, sizeof proposed, "%s %s.html", ThisProduct().productName, kind);
  FileRequest request = {};
  request.save = true;
  request.title = "Save an HTML page";
  request.filterDescription = "HTML files (*.html)";
  request.filterPattern = "*.html";
  request.folder = gSettings->outputFolder;
  request.proposedName = proposed;
  if (!ChooseFileOnce(view, request, path, capacity)) return false;
  RememberFolder(path, gSettings->outputFolder);
  return true;
}

struct FolderEntries {
  std::vector<std::string> names;
  const char* mustContain[2];  // an entry's name holds one of these (null: unused)
};

bool CollectEntry(const char* name, bool isFolder, void* context) {
  FolderEntries* entries = static_cast<FolderEntries*>(context);
  if (isFolder) return true;
  for (const char* part : entries->mustContain)
    if (part && ContainsIgnoringCase(name, part)) {
      entries->names.push_back(name);
      break;
    }
  return true;
}

// The folder's matching files, read before anything changes in it (the re-save renames
// files, and a listing that is being changed may show them twice). False when the
// folder cannot be read.
bool ListFolder(const char* folder, const char* partA, const char* partB, FolderEntries* entries) {
  entries->mustContain[0] = partA;
  entries->mustContain[1] = partB;
  if (!PlatformFolderList(folder[0] ? folder : ".", CollectEntry, entries)) return false;
  // In name order, as the system lists a folder on Windows: the page is the same from
  // run to run and machine to machine.
  std::sort(entries->names.begin(), entries->names.end());
  return true;
}

bool EntryPath(const char* folder, const std::string& name, char* path, size_t capacity) {
  const int written = std::snprintf(path, capacity, "%s%s", folder, name.c_str());
  return written >= 0 && size_t(written) < capacity;
}

// Level 0 of an internal image as interleaved 8-bit RGBA.
bool ImagePixels(const TiledImage& image, uint8_t** rgba) {
  const int32_t width = image.levels[0].width, height = image.levels[0].height;
  *rgba = static_cast<uint8_t*>(std::malloc(size_t(width) * size_t(height) * 4));
  if (!*rgba) return false;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      int32_t samples[4];
      ReadSamples(&image, 0, x, y, samples);
      uint8_t* out = *rgba + (size_t(y) * size_t(width) + size_t(x)) * 4;
      for (int c = 0; c < 4; ++c) out[c] = uint8_t(samples[c] < 0 ? 0 : samples[c] > 255 ? 255 : samples[c]);
    }
  return true;
}

// Dot i's settings rendered over the picture, written as "dot N.jpg". The settings
// are the caller's to restore.
bool WriteDotPicture(const CataloguePage& page, int index, const TiledImage& source,
                     int32_t width, int32_t height, const char* name) {
  char dotPath[kPathMax], picturePath[kPathMax];
  if (!DotFilePath(index, dotPath, sizeof dotPath)) return false;
  if (LoadSettingsFile(dotPath, kLoadAll, gSettings, gState).status != kIoOk) return false;
  TiledImage picture{};
  if (!NewTiledImage(&picture, width, height, kTiledRgba8, kTiledNoPyramid)) return false;
  CopyImage(&source, &picture);
  bool written = false;
  uint8_t* rgba = nullptr;
  if (RenderIntoImage({gSettings, gState}, &picture) == noErr && ImagePixels(picture, &rgba) &&
      PagePicturePath(page, name, ".jpg", picturePath, sizeof picturePath)) {
    const JpegPixels pixels = {rgba, width, height, 4};
    written = WriteJpegFile(pixels, ThisProduct().productName, picturePath) == kIoOk;
  }
  std::free(rgba);
  FreeTiledImage(&picture);
  return written;
}

// A folder walk's progress window: between two files it shows how far the walk is and
// lets the window system deliver its messages (the dialog repaints, Escape in the
// progress window stops the walk before the next file).
// OK and Cancel wait meanwhile: the walk holds the settings and the files.
struct FolderProgress {
  DialogView* view;
  size_t count, done = 0;
  bool stopped = false, open = true, wasBusy;
  FolderProgress(DialogView* v, const char* title, size_t files)
      : view(v), count(files), wasBusy(gDialogControls.batchBusy) {
    gDialogControls.batchBusy = true;
    view->BeginProgress(title);
  }
  // Before each file: false once the user asked to stop.
  bool Next() {
    if (!stopped && !view->UpdateProgress(count ? double(done) / double(count) : 0.0)) stopped = true;
    ++done;
    return !stopped;
  }
  void End() {
    if (!open) return;
    if (!stopped) view->UpdateProgress(1.0);
    view->EndProgress();
    gDialogControls.batchBusy = wasBusy;
    open = false;
  }
  ~FolderProgress() { End(); }
};

}  // namespace

void DotPictureSize(int32_t width, int32_t height, int32_t* pictureWidth, int32_t* pictureHeight) {
  const int64_t longer = width > height ? width : height;
  if (longer <= 0) {
    *pictureWidth = *pictureHeight = 1;
    return;
  }
  const int64_t w = kDotPictureSide * int64_t(width) / longer;
  const int64_t h = kDotPictureSide * int64_t(height) / longer;
  *pictureWidth = int32_t(w < 1 ? 1 : w);
  *pictureHeight = int32_t(h < 1 ? 1 : h);
}

void WritePresetsPage(DialogView* view) {
  if (gPresetsPageRunning) return;
  gPresetsPageRunning = true;
  char chosen[kPathMax], pagePath[kPathMax];
  if (ChoosePresetFile(view, kSourceFolderTitle, gSettings->sourceFolder, chosen, sizeof chosen) &&
      ChoosePagePath(view, "presets", pagePath, sizeof pagePath)) {
    const char* folder = gSettings->sourceFolder;
    FolderEntries entries;
    if (!ListFolder(folder, SettingsFileExtension(), nullptr, &entries)) {
      Report(view, "The folder \"%s\" cannot be read.", folder);
    } else {
      CataloguePage page;
      if (BeginPage(&page, pagePath, folder, kPagePresets, 5, ThisProduct().productName) != kIoOk) {
        Report(view, "The page \"%s\" could not be written.", pagePath);
      } else {
        FolderProgress progress(view, "Presets page progress", entries.names.size());
        for (const std::string& name : entries.names) {
          if (!progress.Next()) break;
          char path[kPathMax];
          BlankThumbnail(gState);
          if (EntryPath(folder, name, path, sizeof path))
            LoadSettingsFile(path, kLoadThumbnailOnly, nullptr, gState);
          WritePresetCell(&page, name.c_str(), gState, ThisProduct().productName);
        }
        progress.End();
        // A stopped page is closed as far as it got, but not shown.
        if (EndPage(&page) != kIoOk)
          Report(view, "The page \"%s\" could not be written.", pagePath);
        else if (!progress.stopped)
          view->OpenDocument(pagePath);
      }
    }
  }
  gPresetsPageRunning = false;
}

void WriteMemoryDotsPage(DialogView* view) {
  char pagePath[kPathMax];
  if (!ChoosePagePath(view, "memory dots", pagePath, sizeof pagePath)) return;
  CataloguePage page;
  if (BeginPage(&page, pagePath, "", kPageMemoryDots, 4, ThisProduct().productName) != kIoOk) {
    Report(view, "The page \"%s\" could not be written.", pagePath);
    return;
  }
  const VRect filter = HostFilterRect();
  int32_t width = 1, height = 1;
  DotPictureSize(filter.right - filter.left, filter.bottom - filter.top, &width, &height);

  bool anyFilled = false;
  for (int i = 0; i < kMemoryDotCount; ++i) anyFilled |= gMemoryDots.state[i] != kDotEmpty;
  // The unfiltered picture, loaded once and shrunk for every dot.
  TiledImage source{};
  bool sourceLoaded = false;
  if (anyFilled && NewTiledImage(&source, filter.right - filter.left, filter.bottom - filter.top,
                                 DepthCode(), 0)) {
    sourceLoaded = LoadFromHost(&source) == noErr && BuildPyramid(&source);
  }

  SettingsRecord before;
  std::memcpy(static_cast<void*>(&before), gSettings, sizeof before);
  StoreScratchDot(gSettings, gState);
  size_t filled = 0;
  for (int i = 0; i < kMemoryDotCount; ++i) filled += gMemoryDots.state[i] != kDotEmpty;
  FolderProgress progress(view, "Memory dots page progress", filled);
  for (int i = 0; i < kMemoryDotCount; ++i) {
    if (gMemoryDots.state[i] == kDotEmpty) continue;
    if (!progress.Next()) break;
    char name[32];
    std::snprintf(name, sizeof name, "dot %d.jpg", i + 1);
    if (sourceLoaded) WriteDotPicture(page, i, source, width, height, name);
    // The settings in memory are the exact ones; the scratch dot is their copy on disk.
    std::memcpy(static_cast<void*>(gSettings), &before, sizeof before);
    WriteRowStart(&page.layout);
    WriteCell(&page.layout, name, width, height);
    AdvanceColumn(&page.layout);
  }
  progress.End();
  FreeTiledImage(&source);
  if (EndPage(&page) != kIoOk)
    Report(view, "The page \"%s\" could not be written.", pagePath);
  else if (!progress.stopped)
    view->OpenDocument(pagePath);
}

void BatchResave(DialogView* view) {
  if (gBatchRunning) return;
  gBatchRunning = true;
  gDialogControls.batchBusy = true;
  char chosen[kPathMax];
  if (ChoosePresetFile(view, kSourceFolderTitle, gSettings->sourceFolder, chosen, sizeof chosen)) {
    char folder[kSettingsTextSize];
    std::memcpy(folder, gSettings->sourceFolder, sizeof folder);
    FolderEntries entries;
    if (!ListFolder(folder, "q9q", "q5q", &entries)) {
      Report(view, "The folder \"%s\" cannot be read.", folder);
    } else {
      SettingsRecord before;
      std::memcpy(static_cast<void*>(&before), gSettings, sizeof before);
      StoreScratchDot(gSettings, gState);
      int unreadable = 0;
      FolderProgress progress(view, "Re-save progress", entries.names.size());
      for (const std::string& name : entries.names) {
        if (!progress.Next()) break;
        char path[kPathMax];
        if (!EntryPath(folder, name, path, sizeof path) || PlatformFileIsReadOnly(path)) continue;
        BlankThumbnail(gState);
        ResetParameters(gSettings);
        // A file that cannot be read is left as it is, not overwritten with reset values.
        if (LoadSettingsFile(path, kLoadAll, gSettings, gState).status != kIoOk) {
          ++unreadable;
          continue;
        }
        std::memset(gSettings->settingsName, 0, sizeof gSettings->settingsName);
        std::snprintf(gSettings->settingsName, sizeof gSettings->settingsName, "%s", name.c_str());
        SettingsToControls(view);
        RenderAndShow(view);
        CaptureThumbnail(gState);
        if (SaveSettingsFile(path, gSettings, gState) != kIoOk) {
          Report(view, "\"%s\" could not be saved again.", path);
          continue;
        }
        if (ContainsIgnoringCase(name.c_str(), "q9q")) {
          char renamed[kPathMax];
          const std::string stem = StripExtension(name.c_str());
          if (std::snprintf(renamed, sizeof renamed, "%s%s.q5q", folder, stem.c_str()) < int(sizeof renamed))
            PlatformFileMove(path, renamed);
        }
      }
      progress.End();
      std::memcpy(static_cast<void*>(gSettings), &before, sizeof before);
      if (unreadable > 0) {
        char count[16];
        std::snprintf(count, sizeof count, "%d", unreadable);
        Report(view, "%s preset(s) could not be read and were left as they were.", count);
      }
      SettingsToControls(view);
      RenderAndShow(view);
      view->PaintControl(kIdSettingsName);
    }
  }
  gDialogControls.batchBusy = false;
  gBatchRunning = false;
}
