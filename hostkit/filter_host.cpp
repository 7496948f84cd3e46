// The host kit's host: the filter record, the host's procedures, and the run driver.
#include "hostkit/filter_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "hostkit/display_drawing.h"
#include "hostkit/filter_host_internal.h"
#include "hostkit/module_loader.h"

namespace {

// The host inside a plug-in call (see test_host.h: one active host at a time).
TestHost* gActiveHost = nullptr;

// Size limits: handles and buffers up to 1 GB, displayPixels copies up to 256 MB; larger requests
// fail with memFullErr instead of being attempted.
constexpr int32_t kMaxHandleBytes = 1 << 30;
constexpr OSErr kErrReportString = -30904;  // the plug-in filled errorString itself
constexpr int64_t kMaxBufferBytes = int64_t(1) << 30;
constexpr int64_t kMaxDisplayBytes = int64_t(1) << 28;

// Saturates to the 16-bit range: 40000 becomes 32767 and -40000 becomes -32768, so a large image
// still yields valid 16-bit record fields.
int16_t Clamp16(int32_t v) {
  return int16_t(std::min<int32_t>(std::max<int32_t>(v, -32768), 32767));
}

// HostRect and VRect are both filled in top, left, bottom, right order here.
HostRect NarrowRect(const VRect& r) {
  return HostRect{Clamp16(r.top), Clamp16(r.left), Clamp16(r.bottom), Clamp16(r.right)};
}

VRect WidenRect(const HostRect& r) {
  return VRect{r.top, r.left, r.bottom, r.right};
}

// The 32-bit rectangles are read only once the plug-in has set the flag in the big-document data;
// otherwise the 16-bit ones are widened.
bool Uses32BitCoordinates(const FilterRecord& r) {
  return r.bigDocumentData && r.bigDocumentData->PluginUsing32BitCoordinates != 0;
}

VRect RequestedInRect(const FilterRecord& r) {
  return Uses32BitCoordinates(r) ? r.bigDocumentData->inRect32 : WidenRect(r.inRect);
}
VRect RequestedOutRect(const FilterRecord& r) {
  return Uses32BitCoordinates(r) ? r.bigDocumentData->outRect32 : WidenRect(r.outRect);
}
VRect RequestedMaskRect(const FilterRecord& r) {
  return Uses32BitCoordinates(r) ? r.bigDocumentData->maskRect32 : WidenRect(r.maskRect);
}

// An empty configured filter rectangle means the whole image; any other is cut to the image, so
// nothing past the edges is ever served.
VRect FilterRectOf(const TestHost& host) {
  const VRect whole{0, 0, host.image.height, host.image.width};
  return RectIsEmpty(host.settings.filterRect) ? whole : IntersectRects(host.settings.filterRect, whole);
}

// The rate the host honours: none (always 1), integral (rounded down, at least 1), or as asked.
Fixed EffectiveRate(const TestHost& host, Fixed rate) {
  // Example: with integral support, 0x28000 (2.5) becomes 0x20000, and 0x8000 (0.5) rounds down to
  // 0 and is raised to 0x10000.
  switch (host.settings.samplingSupport) {
    case 0:
      return 0x10000;
    case 1:
      return std::max<Fixed>(1, rate >> 16) << 16;
    default:
      return rate;
  }
}

// Cancelled when the observer says so, or once abortProc has been called more than abortAfterCalls
// times. With a limit of 3, the fourth call cancels; a negative limit disables the count.
bool HostCancelState(const TestHost& host) {
  if (host.settings.abortObserver && host.settings.abortObserver(host.settings.observerContext))
    return true;
  return host.settings.abortAfterCalls >= 0 && host.abortCalls > host.settings.abortAfterCalls;
}

// ---- region exchange ---------------------------------------------------------------------

void ClearRegionPointers(TestHost& host) {
  // Empties the buffers and nulls the record's pointers, so the plug-in never holds pointers into
  // released vectors. Pending output is forgotten too, so CommitOutput must run first wherever
  // output matters.
  TestHostState& s = *host.state;
  s.inBuffer.clear();
  s.outBuffer.clear();
  s.maskBuffer.clear();
  s.outPending = false;
  if (FilterRecord* r = s.record.get()) {
    r->inData = nullptr;
    r->outData = nullptr;
    r->maskData = nullptr;
    r->inRowBytes = r->outRowBytes = r->maskRowBytes = 0;
  }
}

// Takes what the plug-in wrote into the last output buffer back into the image. A plug-in
// that asks for a tile twice, once to read it and once to write it, hands back the first
// buffer untouched at the second request; StoreImageRegion compares such rows and leaves
// them alone, so taking back the output before every request costs little.
//
// autoMask is read here, when the output comes back, as hosts read it: the plug-in may
// change it between requests. With a selection the output goes into the destination and
// the image area is composed again from the original, so output taken back twice (or
// handed out again and returned untouched) is never blended twice.
void CommitOutput(TestHost& host) {
  TestHostState& s = *host.state;
  // outPending is cleared at the end, so a second call without a new request does nothing.
  if (!s.outPending || !s.record) return;
  const bool autoMask = s.record->autoMask != 0;
  const VRect clip = FilterRectOf(host);
  // With a kept destination, output is stored unblended (last argument false) and the image area
  // is rebuilt from original and destination under autoMask. Without one, the output is blended
  // straight into the image.
  if (s.keepsDestination) {
    StoreImageRegion(s.destination, s.servedOutRect, s.servedOutLo, s.servedOutHi,
                     s.outBuffer.data(), s.servedOutRowBytes, clip, false);
    ComposeOverOriginal(host.image, s.original, s.destination, IntersectRects(s.servedOutRect, clip),
                        s.servedOutLo, s.servedOutHi, autoMask);
  } else {
    StoreImageRegion(host.image, s.servedOutRect, s.servedOutLo, s.servedOutHi, s.outBuffer.data(),
                     s.servedOutRowBytes, clip, autoMask);
  }
  s.outPending = false;
}

// Called before the first output of a run is handed out: with a selection, from here on
// the host keeps the original and the plug-in's unblended output apart.
void KeepDestinationIfMasked(TestHost& host) {
  // Copies are made only for a selection mask of exactly width × height bytes, and only once per
  // run; both copies start equal to the current image.
  TestHostState& s = *host.state;
  const HostImage& image = host.image;
  if (s.keepsDestination || image.mask.size() != size_t(image.width) * size_t(image.height) ||
      image.mask.empty())
    return;
  for (HostImage* copy : {&s.original, &s.destination}) {
    copy->width = image.width;
    copy->height = image.height;
    copy->planes = image.planes;
    copy->depth = image.depth;
    copy->pixels = image.pixels;
  }
  s.keepsDestination = true;
}

// Called at run start and end, so a new run never composes against an earlier run's original.
void DropDestination(TestHostState& s) {
  s.keepsDestination = false;
  s.original = HostImage{};
  s.destination = HostImage{};
}

// floor(c × rate) lies in [low, high) exactly for c in [ceil(low / rate), ceil(high / rate)).
int32_t FirstCoordinateAtOrAbove(int32_t bound, Fixed rate) {
  // Example: bound 5 at rate 2.0 (0x20000) gives (5<<16 + 0x1FFFF) / 0x20000 = 3, since 3×2 = 6 is
  // in range and 2×2 = 4 is not. Negative n divides toward zero, which for negatives is the
  // ceiling.
  const int64_t n = int64_t(bound) << 16;
  return int32_t(n >= 0 ? (n + rate - 1) / rate : n / rate);
}

// The part of a request the host grants under its clipping mode, in the request's own
// (rate-scaled) coordinates.
VRect GrantedRect(const TestHost& host, const VRect& requested, Fixed rate) {
  // Returned unclipped when clipping is off, the request is empty, or the rate is not positive (it
  // is a divisor below).
  if (host.settings.clipRegions == RegionClipping::none || RectIsEmpty(requested) || rate <= 0)
    return requested;
  // The bound is in image pixels and is converted to request coordinates by the rate: at rate 2, a
  // 100-pixel-wide image grants columns 0 to 50.
  const VRect bound = host.settings.clipRegions == RegionClipping::filterRect
                          ? FilterRectOf(host)
                          : VRect{0, 0, host.image.height, host.image.width};
  const VRect scaled{FirstCoordinateAtOrAbove(bound.top, rate), FirstCoordinateAtOrAbove(bound.left, rate),
                     FirstCoordinateAtOrAbove(bound.bottom, rate),
                     FirstCoordinateAtOrAbove(bound.right, rate)};
  return IntersectRects(requested, scaled);
}

// Both widths are updated when big-document data exists, so whichever the plug-in reads shows the
// granted rectangles.
void WriteGrantedRects(FilterRecord& r, const VRect& in, const VRect& out, const VRect& mask) {
  r.inRect = NarrowRect(in);
  r.outRect = NarrowRect(out);
  r.maskRect = NarrowRect(mask);
  if (BigDocumentStruct* big = r.bigDocumentData) {
    big->inRect32 = in;
    big->outRect32 = out;
    big->maskRect32 = mask;
  }
}

std::string RectText(const VRect& r) {
  return "(" + std::to_string(r.top) + "," + std::to_string(r.left) + ")-(" + std::to_string(r.bottom) +
         "," + std::to_string(r.right) + ")";
}

// Serves the rectangles the record asks for; the previous output goes back first.
OSErr ServeRequests(TestHost& host) {
  // Order matters: the previous output goes back first, then pointers are cleared, then input,
  // output and mask are copied. Any refusal clears all pointers and returns its error, so nothing
  // is left half-served.
  TestHostState& s = *host.state;
  FilterRecord& r = *s.record;
  CommitOutput(host);
  ClearRegionPointers(host);
  const int32_t sampleBytes = SampleBytes(host.image.depth);
  // Padding and unserved bytes get the fill pattern when configured, so reads of bytes the host
  // never set show up in tests.
  const uint8_t blank = host.settings.fillPattern ? kFillPatternByte : 0;

  RegionRequest in;
  // The rate passes through EffectiveRate before clipping, so clipping and copying use the rate
  // the host actually honours.
  in.rate = EffectiveRate(host, r.inputRate);
  in.rect = GrantedRect(host, RequestedInRect(r), in.rate);
  in.loPlane = r.inLoPlane;
  in.hiPlane = r.inHiPlane;
  in.padding = r.inputPadding;
  in.extraRowBytes = host.settings.extraRowBytes;
  in.blankByte = blank;
  int32_t inRowBytes = 0;
  OSErr err = CopyImageRegion(host.image, in, &s.inBuffer, &inRowBytes);
  if (err != noErr) {
    ReportProblem(host, "input request " + RectText(in.rect) + " planes " + std::to_string(in.loPlane) +
                            ".." + std::to_string(in.hiPlane) + " refused: " + std::to_string(err));
    ClearRegionPointers(host);
    return err;
  }

  RegionRequest out;
  out.rect = GrantedRect(host, RequestedOutRect(r), out.rate);
  out.loPlane = r.outLoPlane;
  out.hiPlane = r.outHiPlane;
  out.padding = r.outputPadding;
  out.extraRowBytes = host.settings.extraRowBytes;
  out.blankByte = blank;
  int32_t outRowBytes = 0;
  // Original and destination copies are made only once output is actually served. From then on,
  // output is read from the destination, which holds the plug-in's unblended results.
  if (!RectIsEmpty(out.rect)) KeepDestinationIfMasked(host);
  err = CopyImageRegion(s.keepsDestination ? s.destination : host.image, out, &s.outBuffer,
                        &outRowBytes);
  if (err != noErr) {
    ReportProblem(host, "output request " + RectText(out.rect) + " refused: " + std::to_string(err));
    ClearRegionPointers(host);
    return err;
  }

  RegionRequest mask;
  mask.rate = EffectiveRate(host, r.maskRate);
  mask.rect = GrantedRect(host, RequestedMaskRect(r), mask.rate);
  mask.padding = r.maskPadding;
  mask.extraRowBytes = host.settings.extraRowBytes;
  mask.blankByte = blank;
  int32_t maskRowBytes = 0;
  // Without a selection no mask is copied, so maskData stays null.
  if (!host.image.mask.empty()) {
    err = CopyMaskRegion(host.image, mask, &s.maskBuffer, &maskRowBytes);
    if (err != noErr) {
      ReportProblem(host, "mask request " + RectText(mask.rect) + " refused: " + std::to_string(err));
      ClearRegionPointers(host);
      return err;
    }
  }

  // Rectangles are written back only under clipping; without it the record keeps exactly what the
  // plug-in asked for.
  if (host.settings.clipRegions != RegionClipping::none)
    WriteGrantedRects(r, in.rect, out.rect, mask.rect);
  r.inData = s.inBuffer.empty() ? nullptr : s.inBuffer.data();
  r.inRowBytes = inRowBytes;
  // Samples are interleaved: planes 0 to 2 with 2-byte samples give 6 column bytes and 2 plane
  // bytes.
  r.inColumnBytes = (in.hiPlane - in.loPlane + 1) * sampleBytes;
  r.inPlaneBytes = sampleBytes;
  r.outData = s.outBuffer.empty() ? nullptr : s.outBuffer.data();
  r.outRowBytes = outRowBytes;
  r.outColumnBytes = (out.hiPlane - out.loPlane + 1) * sampleBytes;
  r.outPlaneBytes = sampleBytes;
  r.maskData = s.maskBuffer.empty() ? nullptr : s.maskBuffer.data();
  r.maskRowBytes = maskRowBytes;

  // The served rectangle and planes are remembered, so CommitOutput stores this region even if the
  // plug-in changes outRect before the next request.
  s.outPending = !s.outBuffer.empty();
  s.servedOutRect = out.rect;
  s.servedOutLo = out.loPlane;
  s.servedOutHi = out.hiPlane;
  s.servedOutRowBytes = outRowBytes;
  return noErr;
}

// A run goes on while any of the three requested rectangles, in the width the plug-in uses, is
// non-empty.
bool RequestPending(const TestHost& host) {
  const FilterRecord* r = host.state->record.get();
  return r && (!RectIsEmpty(RequestedInRect(*r)) || !RectIsEmpty(RequestedOutRect(*r)) ||
               !RectIsEmpty(RequestedMaskRect(*r)));
}

// ---- direct callbacks ------------------------------------------------------------------------

HostBoolean HOSTCALL TestAbort() {
  // The call is counted before the fault check, so abortAfterCalls also counts calls answered by a
  // fail point.
  TestHost* host = ActiveHost();
  if (!host) return 0;
  ++host->abortCalls;
  if (FailHere(*host, "abortProc")) return 1;
  return HostCancelState(*host) ? 1 : 0;
}

void HOSTCALL ReportProgress(int32_t done, int32_t total) {
  TestHost* host = ActiveHost();
  if (!host) return;
  // Every report is recorded in order, then forwarded to the observer if one is set.
  GuardedCall(0, [&] {
    host->progress.push_back(ProgressCall{done, total});
    if (host->settings.progressObserver)
      host->settings.progressObserver(host->settings.observerContext, done, total);
    return 0;
  });
}

void HOSTCALL ProcessEvent(void*) {}

OSErr HOSTCALL AdvanceState() {
  TestHost* host = ActiveHost();
  // Outside a run (no active host or no record) the call is refused with paramErr.
  if (!host || !host->state->record) return paramErr;
  return GuardedCall<OSErr>(memFullErr, [&]() -> OSErr {
    TestHostState& s = *host->state;
    ++host->advanceCalls;
    ++s.runAdvanceCalls;
    // A call after a failure is still served, but noted as a problem.
    if (s.advanceFailed) ReportProblem(*host, "advanceState called again after it failed");
    // advanceErrorOnCall counts calls within this run only. On an injected failure, pending output
    // still goes back and pointers are cleared, so the plug-in sees no stale buffers.
    if (host->settings.faults.advanceErrorOnCall == s.runAdvanceCalls ||
        FailHere(*host, "advanceState")) {
      CommitOutput(*host);
      ClearRegionPointers(*host);
      s.advanceFailed = true;
      return host->settings.faults.advanceError;
    }
    const OSErr err = ServeRequests(*host);
    if (err != noErr) s.advanceFailed = true;
    return err;
  });
}

// Samples per pixel copied by displayPixels. Any mode not listed counts as three planes.
int32_t PlanesForMode(int32_t mode) {
  switch (mode) {
    case plugInModeBitmap:
    case plugInModeGrayScale:
    case plugInModeIndexedColor:
    case plugInModeDuotone:
    case plugInModeGray16:
    case plugInModeDuotone16:
    case plugInModeGray32:
      return 1;
    case plugInModeCMYKColor:
    case plugInModeCMYK64:
      return 4;
    default:
      return 3;
  }
}

OSErr HOSTCALL DisplayPixels(const PSPixelMap* source, const VRect* srcRect, int32_t dstRow,
                             int32_t dstCol, intptr_t platformContext) {
  TestHost* host = ActiveHost();
  if (!host) return paramErr;
  if (FailHere(*host, "displayPixels")) return memFullErr;
  return GuardedCall<OSErr>(memFullErr, [&]() -> OSErr {
    // Checked before any copying, since every sample address is derived from these.
    if (!source || !srcRect || !source->baseAddr) {
      ReportProblem(*host, "displayPixels given a null pixel map, rectangle or base address");
      return paramErr;
    }
    DisplayCapture capture;
    capture.version = source->version;
    capture.bounds = source->bounds;
    capture.imageMode = source->imageMode;
    // The map's depth field is used only from version 3 on; older maps count as 8-bit.
    capture.depth = source->version >= 3 ? source->depth : 8;
    capture.rowBytes = source->rowBytes;
    capture.colBytes = source->colBytes;
    capture.planeBytes = source->planeBytes;
    capture.hasMasks = source->version >= 1 && source->masks != nullptr;
    capture.srcRect = *srcRect;
    capture.dstRow = dstRow;
    capture.dstCol = dstCol;
    capture.platformContext = platformContext;
    capture.planes = PlanesForMode(source->imageMode);
    const VRect& b = source->bounds;
    const VRect& r = *srcRect;
    // srcRect must be non-empty and inside bounds, because each sample is addressed relative to
    // bounds.
    if (RectIsEmpty(r) || r.top < b.top || r.left < b.left || r.bottom > b.bottom || r.right > b.right) {
      ReportProblem(*host, "displayPixels rectangle " + RectText(r) + " outside the map bounds " + RectText(b));
      return paramErr;
    }
    const int32_t sampleBytes = SampleBytes(capture.depth);
    const int64_t w = int64_t(r.right) - r.left, h = int64_t(r.bottom) - r.top;
    // Computed in 64 bits: 10000 × 10000 × 3 one-byte samples is 300,000,000, above 268,435,456,
    // so it is refused with memFullErr and no problem report.
    if (w * h * capture.planes * sampleBytes > kMaxDisplayBytes) return memFullErr;
    capture.pixels.resize(size_t(w * h * capture.planes * sampleBytes));
    uint8_t* out = capture.pixels.data();
    const uint8_t* base = static_cast<const uint8_t*>(source->baseAddr);
    for (int32_t y = r.top; y < r.bottom; ++y) {
      for (int32_t x = r.left; x < r.right; ++x) {
        for (int32_t p = 0; p < capture.planes; ++p, out += sampleBytes) {
          // Row, column and plane strides address each sample, so planar and interleaved maps both
          // come out in the compact interleaved layout.
          const uint8_t* at = base + int64_t(y - b.top) * source->rowBytes +
                              int64_t(x - b.left) * source->colBytes + int64_t(p) * source->planeBytes;
          std::memcpy(out, at, size_t(sampleBytes));
        }
      }
    }
#ifdef _WIN32
    // The plug-in's preview shows only what the host draws into its device context.
    if (platformContext) DrawDisplayCapture(capture);
#endif
    // Captures are kept in call order for tests to inspect.
    host->displays.push_back(std::move(capture));
    return noErr;
  });
}

// ---- handle procedures -------------------------------------------------------------------------

Handle HOSTCALL NewHandleProc(int32_t size) {
  TestHost* host = ActiveHost();
  if (!host) return nullptr;
  // After newFailsAfter successful handles, later ones fail; a negative limit disables this.
  // FailHere is consulted on every call first, so each call is logged as a fail point even when
  // the limit decides.
  const int32_t limit = host->settings.faults.newFailsAfter;
  Handle h = nullptr;
  const bool fail = FailHere(*host, "handle newProc");
  if (!fail && (limit < 0 || host->handleStats.news < limit)) h = NewTrackedHandle(*host, size);
  if (h) {
    // Filling new handles shows when a plug-in reads memory it never wrote.
    if (host->settings.fillPattern) std::memset(*h, kFillPatternByte, size_t(size));
    ++host->handleStats.news;
  } else {
    ++host->handleStats.failedNews;
  }
  return h;
}

// Returns the live block, or reports the procedure by name and returns null for an unknown or
// disposed handle.
TrackedHandle* KnownHandle(TestHost& host, Handle h, const char* procName) {
  TrackedHandle* block = FindLiveHandle(host, h);
  if (!block) ReportProblem(host, std::string(procName) + " given an unknown or disposed handle");
  return block;
}

void DisposeFromPlugin(Handle h, const char* procName) {
  TestHost* host = ActiveHost();
  if (!host || !h) return;  // disposing null does nothing, as on every host
  // Unknown handles are counted separately and never freed.
  if (!FindLiveHandle(*host, h)) {
    ++host->handleStats.unknownDisposes;
    ReportProblem(*host, std::string(procName) + " given an unknown or already disposed handle");
    return;
  }
  DisposeTrackedHandle(*host, h);
  ++host->handleStats.disposes;
}

void HOSTCALL DisposeHandleProc(Handle h) {
  DisposeFromPlugin(h, "disposeProc");
}

void HOSTCALL DisposeRegularHandleProc(Handle h) {
  DisposeFromPlugin(h, "disposeRegularHandleProc");
}

int32_t HOSTCALL GetHandleSizeProc(Handle h) {
  TestHost* host = ActiveHost();
  if (!host) return 0;
  TrackedHandle* block = KnownHandle(*host, h, "getSizeProc");
  // An unknown handle reports size 0.
  return block ? block->size : 0;
}

OSErr HOSTCALL SetHandleSizeProc(Handle h, int32_t newSize) {
  TestHost* host = ActiveHost();
  if (!host) return nilHandleErr;
  TrackedHandle* block = KnownHandle(*host, h, "setSizeProc");
  if (!block) return nilHandleErr;
  // Checks come before touching the block; a failed realloc leaves the old data and size as they
  // were.
  if (newSize < 0 || newSize > kMaxHandleBytes || FailHere(*host, "handle setSizeProc"))
    return memFullErr;
  // At least one byte is requested, so a size-0 handle still keeps a non-null block.
  char* data = static_cast<char*>(std::realloc(block->data, size_t(std::max(newSize, 1))));
  if (!data) return memFullErr;
  // Growth is filled with the pattern or zero; shrinking keeps the leading bytes.
  if (newSize > block->size)
    std::memset(data + block->size, host->settings.fillPattern ? kFillPatternByte : 0,
                size_t(newSize - block->size));
  block->data = data;
  block->size = newSize;
  ++host->handleStats.setSizes;
  return noErr;
}

Ptr HOSTCALL LockHandleProc(Handle h, HostBoolean) {
  TestHost* host = ActiveHost();
  if (!host) return nullptr;
  // A lock fault fails every lock, counted in failedLocks, before the handle is even looked up.
  if (host->settings.faults.lockFails || FailHere(*host, "handle lockProc")) {
    ++host->handleStats.failedLocks;
    return nullptr;
  }
  TrackedHandle* block = KnownHandle(*host, h, "lockProc");
  if (!block) {
    ++host->handleStats.failedLocks;
    return nullptr;
  }
  block->locked = true;  // not counted: one unlock undoes any number of locks
  ++host->handleStats.locks;
  return block->data;
}

void HOSTCALL UnlockHandleProc(Handle h) {
  TestHost* host = ActiveHost();
  if (!host) return;
  TrackedHandle* block = KnownHandle(*host, h, "unlockProc");
  if (!block) return;
  // The flag is cleared however often the handle was locked.
  block->locked = false;
  ++host->handleStats.unlocks;
}

void HOSTCALL RecoverSpaceProc(int32_t) {}

// ---- buffer procedures -------------------------------------------------------------------------

// A plug-in's buffer, zero-filled. On Linux the buffers come from the heap, kept in one
// run of memory that takes transparent huge pages: an image's tiles are a megabyte or so
// each, too small for a huge page of their own, and the first touch of each 4 KB page
// costs about as much as filling it twenty times over on a virtual machine. Blocks up
// to 64 MB therefore stay in the heap, which grows in 64 MB steps (pages untouched are
// not taken) and keeps what is freed for the next buffers.
char* AllocateBufferBlock(size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Runs once: blocks up to 64 MB come from the heap, the heap grows in 64 MB steps, it is trimmed
  // only above 512 MB, and its starting address is remembered.
  static const uintptr_t heapStart = [] {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    return reinterpret_cast<uintptr_t>(sbrk(0));
  }();
  char* block = static_cast<char*>(std::calloc(bytes, 1));
  // The heap may have grown: advise all of it past the start, before the new pages are
  // first touched (a hint; where the kernel declines, nothing changes).
  constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
  // Begin is rounded up and end rounded down to 2 MB, so only whole huge pages inside the heap are
  // advised; a start of 0x1001000 gives 0x1200000.
  const uintptr_t begin = (heapStart + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0)) & ~(kHugePage - 1);
  if (block && end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  return block;
#else
  return static_cast<char*>(std::calloc(bytes, 1));
#endif
}

OSErr AllocateTrackedBuffer(int64_t size, BufferID* bufferID) {
  TestHost* host = ActiveHost();
  if (!host || !bufferID) return paramErr;
  *bufferID = nullptr;
  // Negative sizes, sizes over 1 GB and injected faults all fail with memFullErr and count as
  // failed allocations.
  if (host->settings.faults.allocateFails || size < 0 || size > kMaxBufferBytes ||
      FailHere(*host, "buffer allocateProc")) {
    ++host->bufferStats.failedAllocations;
    return memFullErr;
  }
  return GuardedCall<OSErr>(memFullErr, [&]() -> OSErr {
    auto buffer = std::make_unique<TrackedBuffer>();
    // A zero-size request gets one byte, so the buffer still has a real address.
    const size_t bytes = size_t(std::max<int64_t>(size, 1));
    buffer->bytes.reset(AllocateBufferBlock(bytes));
    if (!buffer->bytes) {
      ++host->bufferStats.failedAllocations;
      return memFullErr;
    }
    if (host->settings.fillPattern) std::memset(buffer->bytes.get(), kFillPatternByte, bytes);
    // The block's address is the ID, and it stays unique while the entry remains in the table.
    void* id = buffer.get();
    host->state->buffers[id] = std::move(buffer);
    *bufferID = id;
    ++host->bufferStats.allocations;
    return noErr;
  });
}

// The 32-bit and 64-bit procedures share one path and the same limits.
OSErr HOSTCALL AllocateBufferProc(int32_t size, BufferID* bufferID) {
  return AllocateTrackedBuffer(size, bufferID);
}

OSErr HOSTCALL AllocateBuffer64Proc(int64_t size, BufferID* bufferID) {
  return AllocateTrackedBuffer(size, bufferID);
}

TrackedBuffer* KnownBuffer(TestHost& host, BufferID id, const char* procName) {
  auto it = host.state->buffers.find(id);
  // Freed buffers stay in the table as not live, so a second free is told apart from an ID never
  // handed out.
  if (it == host.state->buffers.end() || !it->second->live) {
    char idText[32];
    std::snprintf(idText, sizeof idText, " %p", id);
    ReportProblem(host, std::string(procName) + " given an unknown or freed buffer" + idText);
    return nullptr;
  }
  return it->second.get();
}

Ptr HOSTCALL LockBufferProc(BufferID id, HostBoolean) {
  TestHost* host = ActiveHost();
  if (!host) return nullptr;
  TrackedBuffer* buffer = KnownBuffer(*host, id, "buffer lockProc");
  // FailHere is consulted only for a known buffer, so unknown IDs do not advance the fail-point
  // count.
  if (!buffer || FailHere(*host, "buffer lockProc")) return nullptr;
  buffer->locked = true;
  return buffer->bytes.get();
}

void HOSTCALL UnlockBufferProc(BufferID id) {
  TestHost* host = ActiveHost();
  if (!host) return;
  if (TrackedBuffer* buffer = KnownBuffer(*host, id, "buffer unlockProc")) buffer->locked = false;
}

void HOSTCALL FreeBufferProc(BufferID id) {
  TestHost* host = ActiveHost();
  if (!host) return;
  TrackedBuffer* buffer = KnownBuffer(*host, id, "buffer freeProc");
  if (!buffer) {
    ++host->bufferStats.unknownFrees;
    return;
  }
  // The block stays in the table, dead, so a second free is recognised.
  buffer->bytes.reset();
  buffer->live = false;
  buffer->locked = false;
  ++host->bufferStats.frees;
}

// Both space procedures report the configured amount; reserving accepts any size.
int32_t HOSTCALL BufferSpaceProc() {
  TestHost* host = ActiveHost();
  return host ? host->settings.bufferSpace : 0;
}

OSErr HOSTCALL ReserveBufferSpaceProc(int32_t) {
  return noErr;
}

int64_t HOSTCALL BufferSpace64Proc() {
  TestHost* host = ActiveHost();
  return host ? host->settings.bufferSpace : 0;
}

// ---- the record ----------------------------------------------------------------------------------

void ColourBytes(const HostRGBColor& c, bool grey, FilterColor out) {
  // All four bytes are cleared first, so unused ones are zero. Grey uses a 299/587/114 weighted
  // sum of the 16-bit components, then the top byte: pure red 65535 gives 19594, then 76.
  std::memset(out, 0, 4);
  if (grey) {
    out[0] = uint8_t(((c.red * 299 + c.green * 587 + c.blue * 114) / 1000) >> 8);
  } else {
    out[0] = uint8_t(c.red >> 8);
    out[1] = uint8_t(c.green >> 8);
    out[2] = uint8_t(c.blue >> 8);
  }
}

void FillProcTables(TestHost& host) {
  TestHostState& s = *host.state;
  const HostFaults& faults = host.settings.faults;

  s.handleProcs = HandleProcs{};
  // The version and procedure count come from settings, so a plug-in's checks against older or
  // shorter tables can be exercised.
  s.handleProcs.handleProcsVersion = faults.handleProcsVersion2 ? 2 : kCurrentHandleProcsVersion;
  s.handleProcs.numHandleProcs = host.settings.numHandleProcs;
  s.handleProcs.newProc = NewHandleProc;
  s.handleProcs.disposeProc = DisposeHandleProc;
  if (!faults.noHandleSizeProcs) {
    s.handleProcs.getSizeProc = GetHandleSizeProc;
    s.handleProcs.setSizeProc = SetHandleSizeProc;
  }
  s.handleProcs.lockProc = LockHandleProc;
  s.handleProcs.unlockProc = UnlockHandleProc;
  // A shorter table ends before the later slots.
  if (host.settings.numHandleProcs >= 7) s.handleProcs.recoverSpaceProc = RecoverSpaceProc;
  if (host.settings.numHandleProcs >= 8) s.handleProcs.disposeRegularHandleProc = DisposeRegularHandleProc;

  s.bufferProcs = BufferProcs{};
  s.bufferProcs.bufferProcsVersion = faults.bufferProcsVersion3 ? 3 : kCurrentBufferProcsVersion;
  s.bufferProcs.numBufferProcs = host.settings.numBufferProcs;
  s.bufferProcs.allocateProc = AllocateBufferProc;
  s.bufferProcs.lockProc = LockBufferProc;
  s.bufferProcs.unlockProc = UnlockBufferProc;
  s.bufferProcs.freeProc = FreeBufferProc;
  s.bufferProcs.spaceProc = BufferSpaceProc;
  // The reserve and 64-bit procedures are present only when the table claims at least eight
  // entries.
  if (host.settings.numBufferProcs >= 8) {
    s.bufferProcs.reserveProc = ReserveBufferSpaceProc;
    s.bufferProcs.allocateProc64 = AllocateBuffer64Proc;
    s.bufferProcs.spaceProc64 = BufferSpace64Proc;
  }

  // Descriptor parameters are rebuilt each run: play mode from settings, recording optional, and
  // no descriptor until BeginRun attaches a replay.
  FillDescriptorProcs(&s.readProcs, &s.writeProcs, faults);
  s.descriptorParameters = PIDescriptorParameters{};
  s.descriptorParameters.descriptorParametersVersion = kCurrentDescriptorParametersVersion;
  s.descriptorParameters.playInfo = host.settings.playInfo;
  s.descriptorParameters.recordInfo = plugInDialogOptional;
  s.descriptorParameters.writeDescriptorProcs = &s.writeProcs;
  s.descriptorParameters.readDescriptorProcs = &s.readProcs;
}

void FillRecord(TestHost& host) {
  TestHostState& s = *host.state;
  const HostImage& image = host.image;
  const HostSettings& settings = host.settings;
  const HostFaults& faults = settings.faults;
  s.record.reset(new FilterRecord());  // value-initialised: every unused field is zero
  FilterRecord& r = *s.record;
  FillProcTables(host);

  const VRect filter = FilterRectOf(host);
  // Fewer than three planes counts as grey for the colour bytes.
  const bool grey = image.planes < 3;
  const bool transparency = HasEditableTransparency(image);

  r.abortProc = TestAbort;
  r.progressProc = ReportProgress;
  r.parameters = host.parameters;
  // The 16-bit fields saturate: a 40000-pixel height reads 32767, and the exact sizes are only in
  // the big-document data.
  r.imageSize = HostPoint{Clamp16(image.height), Clamp16(image.width)};
  r.planes = image.planes;
  r.filterRect = NarrowRect(filter);
  r.background = settings.background;
  r.foreground = settings.foreground;
  r.maxSpace = settings.maxSpace;
  r.bufferSpace = settings.bufferSpace;
  r.haveMask = image.mask.empty() ? 0 : 1;
  // autoMask starts on each run; CommitOutput reads whatever value the plug-in leaves there.
  r.autoMask = 1;
  ColourBytes(settings.background, grey, r.backColor);
  ColourBytes(settings.foreground, grey, r.foreColor);
  r.hostSig = settings.hostSig;
  r.imageMode = image.imageMode;
  r.imageHRes = r.imageVRes = 72 << 16;
  r.floatCoord = HostPoint{Clamp16(settings.floatCoord.v), Clamp16(settings.floatCoord.h)};
  r.wholeSize = r.imageSize;
  s.platformData.hwnd = settings.hwnd;
  r.platformData = &s.platformData;
  r.bufferProcs = faults.noBufferProcs ? nullptr : &s.bufferProcs;
  r.processEvent = ProcessEvent;
  r.displayPixels = faults.noDisplayPixels ? nullptr : DisplayPixels;
  r.handleProcs = faults.noHandleProcs ? nullptr : &s.handleProcs;
  r.filterCase = image.filterCase;
  r.dummyPlaneValue = -1;
  r.advanceState = faults.noAdvanceState ? nullptr : AdvanceState;
  r.supportsPadding = settings.supportsPadding ? 1 : 0;
  // Padding starts at the value asking for an error on out-of-bounds requests, until the plug-in
  // chooses otherwise.
  r.inputPadding = r.outputPadding = r.maskPadding = plugInWantsErrorOnBoundsException;
  r.samplingSupport = settings.samplingSupport;
  // Rates start at 1.0 in 16.16 fixed point.
  r.inputRate = r.maskRate = 0x10000;
  // With transparency, four planes count as 3 layer planes, 1 transparency plane and 0 non-layer
  // planes. Without it, all planes are non-layer.
  const int16_t layerPlanes = transparency ? int16_t(image.planes - 1) : 0;
  const int16_t transparencyPlanes = transparency ? 1 : 0;
  const int16_t nonLayerPlanes = transparency ? 0 : image.planes;
  r.inLayerPlanes = r.outLayerPlanes = r.absLayerPlanes = layerPlanes;
  r.inTransparencyMask = r.outTransparencyMask = r.absTransparencyMask = transparencyPlanes;
  r.inNonLayerPlanes = r.outNonLayerPlanes = r.absNonLayerPlanes = nonLayerPlanes;
  r.descriptorParameters = faults.noDescriptorParameters ? nullptr : &s.descriptorParameters;
  // Cleared so a message left by an earlier run cannot be read back.
  std::memset(s.errorString, 0, sizeof(s.errorString));
  r.errorString = s.errorString;
  r.depth = image.depth;
  // Without this setting the pointer stays null, and the plug-in must work with the 16-bit fields.
  if (settings.bigDocument) {
    s.bigDocument = BigDocumentStruct{};
    s.bigDocument.imageSize32 = VPoint{image.height, image.width};
    s.bigDocument.filterRect32 = filter;
    s.bigDocument.floatCoord32 = settings.floatCoord;
    s.bigDocument.wholeSize32 = VPoint{image.height, image.width};
    r.bigDocumentData = &s.bigDocument;
  }
  r.bufferSpace64 = settings.bufferSpace;
  r.maxSpace64 = settings.maxSpace;
}

// After Finish the host keeps the descriptor the plug-in left attached and disposes the handle.
void TakeRecordedDescriptor(TestHost& host) {
  TestHostState& s = *host.state;
  // recordInfo is copied even without a descriptor. An attached one is parsed into items, disposed
  // if still live, and detached, so the next run starts without it.
  if (!s.record || !s.record->descriptorParameters) return;
  host.recordInfo = s.descriptorParameters.recordInfo;
  Handle d = s.descriptorParameters.descriptor;
  if (!d) return;
  std::vector<DescriptorItem> items;
  if (ReadDescriptorHandle(host, d, &items)) {
    host.recordedDescriptor = std::move(items);
    host.hasRecordedDescriptor = true;
  } else {
    ReportProblem(host, "descriptor attached after Finish is not a live descriptor handle");
  }
  if (FindLiveHandle(host, d)) DisposeTrackedHandle(host, d);
  s.descriptorParameters.descriptor = nullptr;
}

}  // namespace

// ---- shared with the other host files ---------------------------------------------------------

TrackedHandle::~TrackedHandle() {
  // Disposed blocks already have null data, and free does nothing with null.
  std::free(data);
}

TestHost* ActiveHost() {
  return gActiveHost;
}

void ReportProblem(TestHost& host, const std::string& text) {
  GuardedCall(0, [&] {
    host.problems.push_back(text);
    return 0;
  });
}

// Every call site is logged in order, and failPoint N fails only the Nth logged call. With 2, the
// first passes, the second fails and the rest pass; 0 or negative never fails.
bool FailHere(TestHost& host, const char* procName) {
  GuardedCall(0, [&] {
    host.failPoints.push_back(procName);
    return 0;
  });
  return host.settings.faults.failPoint > 0 &&
         size_t(host.settings.faults.failPoint) == host.failPoints.size();
}

// The handle is the address of the block's data pointer, which stays put inside the unique_ptr. *h
// therefore reaches the data, and the realloc in SetHandleSizeProc is seen through the same
// handle.
Handle NewTrackedHandle(TestHost& host, int32_t size) {
  if (size < 0 || size > kMaxHandleBytes) return nullptr;
  return GuardedCall<Handle>(nullptr, [&]() -> Handle {
    auto block = std::make_unique<TrackedHandle>();
    block->data = static_cast<char*>(std::calloc(size_t(std::max(size, 1)), 1));
    if (!block->data) return nullptr;
    block->size = size;
    Handle h = &block->data;
    host.state->handles[h] = std::move(block);
    return h;
  });
}

// Disposed blocks remain in the map as not live, so a reused handle address is recognised as
// disposed.
TrackedHandle* FindLiveHandle(TestHost& host, Handle handle) {
  auto it = host.state->handles.find(handle);
  return (it != host.state->handles.end() && it->second->live) ? it->second.get() : nullptr;
}

// The data is freed but the entry kept; a second dispose finds nothing live and returns.
void DisposeTrackedHandle(TestHost& host, Handle handle) {
  TrackedHandle* block = FindLiveHandle(host, handle);
  if (!block) return;
  std::free(block->data);
  block->data = nullptr;
  block->size = 0;
  block->locked = false;
  block->live = false;
}

// ---- public interface ----------------------------------------------------------------------------

TestHost::TestHost() : state(new TestHostState) {}

TestHost::~TestHost() {
  // If this host was active, the global is cleared, so later callbacks see no host instead of a
  // destroyed one.
  if (gActiveHost == this) gActiveHost = nullptr;
  UnloadModule(*this);
}

bool LoadModule(TestHost& host, const std::string& path, std::string* error) {
  // Any earlier module is closed first; success means the new module has an entry point.
  UnloadModule(host);
  host.state->module = OpenFilterModule(path, error);
  host.entry = FilterModuleEntry(host.state->module);
  return host.entry != nullptr;
}

void* ModuleSymbol(TestHost& host, const char* name) {
  return FilterModuleSymbol(host.state->module, name);
}

void UnloadModule(TestHost& host) {
  if (!host.state->module) return;
  CloseFilterModule(host.state->module);
  host.state->module = nullptr;
  host.entry = nullptr;
}

void BeginRun(TestHost& host) {
  TestHostState& s = *host.state;
  // An open run is ended first, so its output and descriptor are settled before the record is
  // rebuilt.
  if (s.runOpen) EndRun(host);
  FillRecord(host);
  s.advanceFailed = false;
  s.runAdvanceCalls = 0;
  host.failPoints.clear();
  DropDestination(s);
  ClearRegionPointers(host);
  // A recorded descriptor is attached only when replay is requested, one was recorded, and the
  // record offers descriptor parameters.
  if (s.record->descriptorParameters && host.settings.replayDescriptor && host.hasRecordedDescriptor) {
    s.descriptorParameters.descriptor = MakeDescriptorHandle(host, host.recordedDescriptor);
  }
  s.runOpen = true;
}

OSErr CallSelector(TestHost& host, int16_t selector) {
  TestHostState& s = *host.state;
  if (!host.entry) {
    ReportProblem(host, "no entry point to call");
    return paramErr;
  }
  // Only one host may be inside a call; the previous active host is restored afterwards, so nested
  // calls by the same host work.
  if (gActiveHost && gActiveHost != &host) {
    ReportProblem(host, "another host is inside a plug-in call");
    return paramErr;
  }
  TestHost* previous = gActiveHost;
  int16_t result = noErr;
  GuardedCall(0, [&] {
    host.selectorsCalled.push_back(selector);
    return 0;
  });
  // About gets its own record and never opens a run.
  if (selector == filterSelectorAbout) {
    s.about = AboutRecord{};
    s.platformData.hwnd = host.settings.hwnd;
    s.about.platformData = &s.platformData;
    gActiveHost = &host;
    host.entry(selector, &s.about, &host.dataSlot, &result);
    gActiveHost = previous;
    return result;
  }
  // Any other selector opens a run lazily when none is open.
  if (!s.runOpen || !s.record) BeginRun(host);
  FilterRecord& r = *s.record;
  // Output from the last Continue goes into the image before Finish is called.
  if (selector == filterSelectorFinish) CommitOutput(host);
  // The parameters handle is passed in and read back, so a handle the plug-in creates or replaces
  // carries over to later calls and runs.
  r.parameters = host.parameters;
  // Reset per selector, so a report of advanceState called again after failing only covers one
  // call.
  s.advanceFailed = false;
  gActiveHost = &host;
  host.entry(selector, &r, &host.dataSlot, &result);
  gActiveHost = previous;
  host.parameters = r.parameters;
  // For this result, errorString is read as a count byte followed by characters:
  // {5,'E','r','r','o','r'} gives "Error".
  if (result == kErrReportString) {
    host.errorString.assign(reinterpret_cast<const char*>(s.errorString + 1), s.errorString[0]);
  }
  // Output written during Start or Continue goes back right after the call.
  if (selector == filterSelectorStart || selector == filterSelectorContinue) CommitOutput(host);
  if (selector == filterSelectorFinish) TakeRecordedDescriptor(host);
  return result;
}

void EndRun(TestHost& host) {
  TestHostState& s = *host.state;
  if (!s.record) return;
  CommitOutput(host);
  ClearRegionPointers(host);
  DropDestination(s);
  // A descriptor still attached at the end is disposed if live and then detached.
  if (Handle d = s.descriptorParameters.descriptor) {
    if (FindLiveHandle(host, d)) DisposeTrackedHandle(host, d);
    s.descriptorParameters.descriptor = nullptr;
  }
  CloseDescriptorSessions(host);
  s.runOpen = false;
}

// Calls Parameters (optional), Prepare, Start, then Continue while regions are requested, then
// Finish. A failure before or at Start returns without Finish; once Start succeeds, Finish is
// always called.
RunResult RunFilter(TestHost& host, const RunOptions& options) {
  RunResult run;
  BeginRun(host);
  auto finishRun = [&]() {
    EndRun(host);
    run.advanceCalls = host.state->runAdvanceCalls;
    // The first error in call order becomes the result; a host cancel without an error becomes
    // userCanceledErr.
    for (OSErr e : {run.parameters, run.prepare, run.start, run.continueResult, run.finish}) {
      if (e != noErr) {
        run.result = e;
        break;
      }
    }
    if (run.result == noErr && run.cancelledByHost) run.result = userCanceledErr;
    return run;
  };
  if (options.callParameters) {
    run.parametersCalled = true;
    run.parameters = CallSelector(host, filterSelectorParameters);
    if (run.parameters != noErr) return finishRun();
  }
  run.prepare = CallSelector(host, filterSelectorPrepare);
  if (run.prepare != noErr) return finishRun();
  run.startCalled = true;
  run.start = CallSelector(host, filterSelectorStart);
  if (run.start != noErr) return finishRun();
  // Each pass checks cancellation, then the Continue limit, then serves the requests before
  // calling Continue.
  while (RequestPending(host)) {
    if (HostCancelState(host)) {
      run.cancelledByHost = true;
      break;
    }
    if (run.continueCalls >= host.settings.maxContinueCalls) {
      ReportProblem(host, "plug-in kept requesting regions after " + std::to_string(run.continueCalls) +
                              " Continue calls");
      break;
    }
    // The host answers the plug-in's requests here, between selector calls, so each Continue finds
    // its buffers ready.
    const OSErr served = GuardedCall<OSErr>(memFullErr, [&] { return ServeRequests(host); });
    if (served != noErr) {
      run.continueResult = served;
      break;
    }
    run.continueResult = CallSelector(host, filterSelectorContinue);
    ++run.continueCalls;
    if (run.continueResult != noErr) break;
  }
  run.finishCalled = true;
  run.finish = CallSelector(host, filterSelectorFinish);
  return finishRun();
}

FilterRecord* CurrentRecord(TestHost& host) {
  return host.state->record.get();
}

size_t LiveHandleCount(const TestHost& host) {
  size_t count = 0;
  for (const auto& entry : host.state->handles) count += entry.second->live ? 1 : 0;
  return count;
}

std::vector<Handle> LeakedHandles(const TestHost& host) {
  std::vector<Handle> leaked;
  // The parameters, data slot and attached descriptor are held by the host between calls, so they
  // are not counted as leaked.
  const Handle kept[] = {host.parameters, reinterpret_cast<Handle>(host.dataSlot),
                         host.state->descriptorParameters.descriptor};
  for (const auto& entry : host.state->handles) {
    if (!entry.second->live) continue;
    if (std::find(std::begin(kept), std::end(kept), entry.first) != std::end(kept)) continue;
    leaked.push_back(entry.first);
  }
  return leaked;
}

bool HandleIsLocked(const TestHost& host, Handle handle) {
  auto it = host.state->handles.find(handle);
  return it != host.state->handles.end() && it->second->live && it->second->locked;
}

int32_t HandleSize(const TestHost& host, Handle handle) {
  auto it = host.state->handles.find(handle);
  // An unknown or disposed handle gives -1, unlike GetHandleSizeProc's 0.
  return it != host.state->handles.end() && it->second->live ? it->second->size : -1;
}

// Makes the host active for callbacks made outside CallSelector, and restores the previous one
// when the scope ends.
HostCallScope::HostCallScope(TestHost& host) : previous(gActiveHost) { gActiveHost = &host; }

HostCallScope::~HostCallScope() { gActiveHost = previous; }

size_t LiveBufferCount(const TestHost& host) {
  size_t count = 0;
  for (const auto& entry : host.state->buffers) count += entry.second->live ? 1 : 0;
  return count;
}

// Both handles are disposed and all references cleared, including the record's, so the next call
// cannot pass a disposed handle.
void ForgetPluginState(TestHost& host) {
  DisposeTrackedHandle(host, host.parameters);
  DisposeTrackedHandle(host, reinterpret_cast<Handle>(host.dataSlot));
  host.parameters = nullptr;
  host.dataSlot = 0;
  if (host.state->record) host.state->record->parameters = nullptr;
}

// Only observations are reset; handles, buffers and any recorded descriptor stay.
void ClearObservations(TestHost& host) {
  host.selectorsCalled.clear();
  host.progress.clear();
  host.displays.clear();
  host.abortCalls = 0;
  host.advanceCalls = 0;
  host.handleStats = HandleStats{};
  host.bufferStats = BufferStats{};
  host.problems.clear();
  host.errorString.clear();
}

// The items become the host's recorded descriptor; a descriptor recorded at Finish then replaces
// them. The run skips Parameters.
RunResult RunWithDescriptor(TestHost& host, std::vector<DescriptorItem> items, int16_t playInfo) {
  host.recordedDescriptor = std::move(items);
  host.hasRecordedDescriptor = true;
  host.settings.replayDescriptor = true;
  host.settings.playInfo = playInfo;
  return RunFilter(host, {false});
}
