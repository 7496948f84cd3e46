// The PSD export: the module's side of the document (the export image, the host's
// profile, the IPTC and EXIF contents from the settings) and the command around it.
#include "ui/export_psd.h"
#include "formats/jpeg_codec.h"
#include "ui/preset_commands.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "formats/byte_sink.h"
#include "formats/psd_writer.h"
#include "glue/glue_catalogue.h"
#include "host/host_services.h"
#include "host/image_access.h"
#include "host/plugin_globals.h"
#include "product_info/product_info.h"
#include "render/render_context.h"
#include "render/render_driver.h"
#include "render/tiled_image.h"
#include "settings/settings_record.h"
#include "ui/dialog_view.h"

namespace {

bool gExportRunning = false;
char gPinnedDate[9] = "";

void TodayUtc(char* date, size_t capacity) {
  if (gPinnedDate[0]) {
    std::snprintf(date, capacity, "%s", gPinnedDate);
    return;
  }
  const std::time_t now = std::time(nullptr);
  const std::tm* utc = std::gmtime(&now);
  if (!utc) {
    std::snprintf(date, capacity, "19700101");
    return;
  }
  std::snprintf(date, capacity, "%04u%02u%02u", unsigned(utc->tm_year + 1900) % 10000u,
                unsigned(utc->tm_mon + 1) % 100u, unsigned(utc->tm_mday) % 100u);
}

// The export image's level 0 where it lies: the writer reads a tile's row at a time.
const void* ExportPixelsAt(void* context, int32_t x, int32_t y, int32_t* run) {
  const TiledImage* image = static_cast<const TiledImage*>(context);
  const int32_t width = image->levels[0].width;
  const int32_t tileEnd = (x / kImageTileSide + 1) * kImageTileSide;
  *run = (tileEnd < width ? tileEnd : width) - x;
  return TiledPixelAt(image, 0, x, y);
}

// An 8-bit pixel is one word with red in the top byte, so where each channel's byte
// lies depends on the processor's byte order.
PsdSampleOrder ExportSampleOrder(int32_t format) {
  if (format != kTiledRgba8) return kPsdRgbaOrder;
  const uint32_t word = 0x00010203u;  // red 0, green 1, blue 2, alpha 3
  uint8_t channelAt[4];
  std::memcpy(channelAt, &word, 4);
  uint8_t sampleOf[4];
  for (uint8_t i = 0; i < 4; ++i) sampleOf[channelAt[i]] = i;
  return {sampleOf[0], sampleOf[1], sampleOf[2], sampleOf[3]};
}

// The progress window follows the render; asking it between jobs is how a click on
// its stop button reaches the render.
struct ExportProgress {
  DialogView* view;
  double shown;  // thousandths, as the window shows them
  bool stopped;
};

void ReportExportProgress(void* context, double fraction) {
  ExportProgress* progress = static_cast<ExportProgress*>(context);
  const int32_t thousandths = int32_t(fraction * 1000.0);
  progress->shown = thousandths / 1000.0;
  if (!progress->view->UpdateProgress(progress->shown)) progress->stopped = true;
}

bool ExportCancelRequested(void* context) {
  ExportProgress* progress = static_cast<ExportProgress*>(context);
  if (!progress->stopped && !progress->view->UpdateProgress(progress->shown))
    progress->stopped = true;
  return progress->stopped;
}

// The keywords: "HDR" for float documents, and the glue mode unless it is the plain one.
void CollectKeywords(int32_t bits, PsdKeywords* keywords) {
  keywords->count = 0;
  if (bits == 32) {
    AddPsdKeyword(keywords, "HDR");
    AddPsdKeyword(keywords, "high dynamic range");
  }
  if (gSettings->glueMode != 1) AddPsdKeyword(keywords, GlueModeName(gSettings->glueMode));
}

IoStatus WriteExportFile(const char* path, const TiledImage& image, int32_t bits) {
  const char* product = ThisProduct().productName;
  char date[16];
  TodayUtc(date, sizeof date);
  char caption[64];
  std::snprintf(caption, sizeof caption, "Made with %s", product);
  PsdKeywords keywords;
  CollectKeywords(bits, &keywords);
  PsdIptcFields fields = {JpegMakerAddress(), date, caption, product, &keywords};
  MemorySink iptc, exif;
  MemorySinkInit(&iptc, 0);
  MemorySinkInit(&exif, 0);
  WritePsdIptc(&iptc.sink, fields);
  WritePsdExif(&exif.sink, product);

  PsdDocument document = {};
  document.width = image.levels[0].width;
  document.height = image.levels[0].height;
  document.bitsPerChannel = bits;
  document.pixelsAt = ExportPixelsAt;
  document.pixelContext = const_cast<TiledImage*>(&image);
  document.order = ExportSampleOrder(image.format);
  document.url = JpegMakerAddress();
  document.iptc = iptc.bytes;
  document.iptcSize = iptc.size;
  document.exif = exif.bytes;
  document.exifSize = exif.size;
  // The host's profile travels with the picture when it offers one.
  Handle profile = nullptr;
  if (gFilterRecord->canUseICCProfiles && gFilterRecord->iCCprofileData &&
      gFilterRecord->iCCprofileSize > 0) {
    profile = gFilterRecord->iCCprofileData;
    document.icc = static_cast<const uint8_t*>(HostHandleLock(profile));
    document.iccSize = document.icc ? size_t(gFilterRecord->iCCprofileSize) : 0;
  }

  IoStatus status = kIoOk;
  if (!SinkOk(&iptc.sink) || !SinkOk(&exif.sink)) status = kIoWriteFailed;
  FileSink file;
  if (status == kIoOk) status = OpenFileSink(&file, path);
  if (status == kIoOk) {
    status = WritePsd(&file.sink, document);
    if (status == kIoOk)
      status = CommitFileSink(&file);
    else
      AbandonFileSink(&file);
  }
  if (profile && document.icc) HostHandleUnlock(profile);
  MemorySinkFree(&iptc);
  MemorySinkFree(&exif);
  return status;
}


}  // namespace

void PinPsdExportDate(const char* date) {
  std::snprintf(gPinnedDate, sizeof gPinnedDate, "%s", date ? date : "");
}

OSErr ExportPsdFile(const char* path, DialogView* view) {
  if (!gFilterRecord || !gSettings || !gState) return filterBadParameters;
  const VRect area = HostFilterRect();
  const int32_t width = RectWidth(area), height = RectHeight(area);
  const int32_t bits = ModeIsFloat() ? 32 : ModeIs16Bit() ? 16 : 8;
  const int32_t format = bits == 32 ? kTiledRgbaFloat : bits == 16 ? kTiledRgba16 : kTiledRgba8;

  TiledImage image;
  std::memset(static_cast<void*>(&image), 0, sizeof image);
  if (!NewTiledImage(&image, width, height, format, kTiledNoPyramid)) return memFullErr;

  ExportProgress progress = {view, 0.0, false};
  RenderProgress hooks = {};
  hooks.report = ReportExportProgress;
  hooks.cancelRequested = ExportCancelRequested;
  hooks.context = &progress;
  OSErr result = LoadFromHost(&image);
  if (result == noErr) result = RenderIntoImage({gSettings, gState}, &image, &hooks);
  if (result == noErr && progress.stopped) result = userCanceledErr;
  // The render's last report may be a second old: the window shows the whole render
  // done while the file is written.
  if (result == noErr) ReportExportProgress(&progress, 1.0);
  if (result == noErr && progress.stopped) result = userCanceledErr;
  if (result == noErr) {
    const IoStatus written = WriteExportFile(path, image, bits);
    if (written != kIoOk) result = OSErr(written);
  }
  FreeTiledImage(&image);
  return result;
}

void ExportPsdCommand(DialogView* view) {
  char proposed[96];
  std::snprintf(proposed, sizeof proposed, "%s result.psd", ThisProduct().productName);
  FileRequest request = {};
  request.save = true;
  request.title = "Save a PSD file";
  request.filterDescription = "Photoshop files (*.psd)";
  request.filterPattern = "*.psd";
  request.folder = gSettings->outputFolder;
  request.proposedName = proposed;
  char path[kPathMax];
  if (!view->ChooseFile(request, path, sizeof path)) return;
  RememberFolder(path, gSettings->outputFolder);
  std::snprintf(gSettings->psdPath, sizeof gSettings->psdPath, "%s", path);
  if (gExportRunning) return;
  // Refused before the render rather than after it.
  if (FileSinkTargetStatus(path) == kIoReadOnly) {
    char problem[kPathMax + 96];
    std::snprintf(problem, sizeof problem,
                  "The PSD file \"%s\" is read-only; it was not replaced.", path);
    view->ReportProblem(problem);
    return;
  }

  gExportRunning = true;
  view->BeginProgress("PSD file progress");
  view->SetCursor(kCursorWait);
  const OSErr result = ExportPsdFile(path, view);
  view->SetCursor(kCursorArrow);
  view->EndProgress();
  gExportRunning = false;
  if (result == noErr || result == userCanceledErr) return;
  char problem[kPathMax + 96];
  if (result == memFullErr)
    std::snprintf(problem, sizeof problem,
                  "There is not enough memory to export the picture; \"%s\" was not written.", path);
  else
    std::snprintf(problem, sizeof problem, "The PSD file \"%s\" could not be written.", path);
  view->ReportProblem(problem);
}
