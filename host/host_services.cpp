// Host services: handles, work buffers, callbacks, colours and mode classification.
#include "host/host_services.h"

#include "host/plugin_globals.h"
#include "platform/platform.h"

namespace {
// Null until HostSetDllInstance stores the module instance; HostDllInstance returns whatever was
// stored last.
void* gInstance = nullptr;
}

void HostSetDllInstance(void* instance) { gInstance = instance; }
void* HostDllInstance() { return gInstance; }

// A table of a newer version than we know counts as absent: its layout may differ. Any
// table that holds the procedures we call (new, dispose, lock and unlock, the sixth
// slot) is accepted: some hosts report 7 procedures, and getSize and setSize are
// never used.
bool HostHandleProcsAccepted() {
  // Without a filter record the answer is false. HostHandleNew, HostHandleLock, HostHandleUnlock
  // and HostHandleDispose each repeat this test on every call, so a table that goes missing
  // between calls is noticed at the next one.
  const HandleProcs* procs = gFilterRecord ? gFilterRecord->handleProcs : nullptr;
  return procs && procs->handleProcsVersion == kCurrentHandleProcsVersion &&
         procs->numHandleProcs >= 6 && procs->newProc && procs->disposeProc &&
         procs->lockProc && procs->unlockProc;
}

bool HostBufferProcsAccepted() {
  // Accepted only when the version matches exactly, at least six procedures are reported and all
  // five procedures named here are non-null.
  const BufferProcs* procs = gFilterRecord ? gFilterRecord->bufferProcs : nullptr;
  return procs && procs->bufferProcsVersion == kCurrentBufferProcsVersion &&
         procs->numBufferProcs >= 6 && procs->allocateProc && procs->lockProc &&
         procs->unlockProc && procs->freeProc && procs->spaceProc;
}

Handle HostHandleNew(int32_t size) {
  // There is no system-memory fallback for a new handle: without the host's table the caller gets
  // null and must handle it.
  if (!HostHandleProcsAccepted()) return nullptr;
  return gFilterRecord->handleProcs->newProc(size);
}

void* HostHandleLock(Handle handle) {
  // Null when the handle is null or the table is not accepted, so callers must check before
  // writing through the result.
  if (!handle || !HostHandleProcsAccepted()) return nullptr;
  return gFilterRecord->handleProcs->lockProc(handle, 1);
}

void HostHandleUnlock(Handle handle) {
  if (!handle || !HostHandleProcsAccepted()) return;
  gFilterRecord->handleProcs->unlockProc(handle);
}

void HostHandleDispose(Handle handle) {
  if (!handle) return;
  if (HostHandleProcsAccepted()) {
    gFilterRecord->handleProcs->disposeProc(handle);
    return;
  }
  // Without the host's table the handle is a system master pointer: free the block
  // it points at, then the master pointer itself.
  if (*handle) PlatformBlockFree(*handle);
  PlatformBlockFree(handle);
}

WorkBuffer WorkBufferAlloc(size_t bytes) {
  WorkBuffer buffer = {nullptr, nullptr};
  // The host route is taken only when the size fits the int32_t that allocateProc takes: 2^31
  // bytes exceeds INT32_MAX (2^31 - 1) and goes straight to system memory.
  if (HostBufferProcsAccepted() && bytes <= size_t(INT32_MAX)) {
    const BufferProcs* procs = gFilterRecord->bufferProcs;
    BufferID id = nullptr;
    if (procs->allocateProc(int32_t(bytes), &id) == noErr && id) {
      void* memory = procs->lockProc(id, 1);
      if (memory) {
        buffer.memory = memory;
        buffer.hostId = id;
        return buffer;
      }
      // A buffer the host allocated but could not lock goes back to the host before falling
      // through to system memory, so it is not lost.
      procs->freeProc(id);
    }
  }
  // hostId stays null on this path, which is how WorkBufferFree picks PlatformBlockFree; memory is
  // null only if this allocation fails too.
  buffer.memory = PlatformBlockAlloc(bytes);
  return buffer;
}

void WorkBufferFree(WorkBuffer* buffer) {
  if (!buffer || !buffer->memory) return;
  if (buffer->hostId) {
    // A buffer from the host goes back to the host even if its table has since gone
    // missing from the record, which would be the host's fault; then we leak it.
    if (gFilterRecord && gFilterRecord->bufferProcs) {
      // Unlocked before freed, matching the lock taken in WorkBufferAlloc.
      gFilterRecord->bufferProcs->unlockProc(buffer->hostId);
      gFilterRecord->bufferProcs->freeProc(buffer->hostId);
    }
  } else {
    PlatformBlockFree(buffer->memory);
  }
  buffer->memory = nullptr;
  buffer->hostId = nullptr;
}

void HostProgress(int32_t done, int32_t total) {
  // The host is told done + 1, so callers count from 0: done 0 of total 10 reports 1 of 10, and
  // the last step, 9, reports 10 of 10.
  if (gFilterRecord && gFilterRecord->progressProc) gFilterRecord->progressProc(done + 1, total);
}

bool HostAbortRequested() {
  return gFilterRecord && gFilterRecord->abortProc && gFilterRecord->abortProc() != 0;
}

OSErr HostAdvance() {
  // Returns filterBadParameters without calling SetResult when there is no record or no
  // advanceState procedure.
  if (!gFilterRecord || !gFilterRecord->advanceState) return filterBadParameters;
  OSErr result = gFilterRecord->advanceState();
  if (result != noErr) SetResult(result);
  return result;
}

bool HostHasDescriptors() {
  if (!gFilterRecord) return false;
  const PIDescriptorParameters* params = gFilterRecord->descriptorParameters;
  // The parameter block and both tables must carry exactly the current versions and at least the
  // current procedure counts; after that only the read table's procedures are checked one by one.
  if (!params || params->descriptorParametersVersion != kCurrentDescriptorParametersVersion)
    return false;
  const ReadDescriptorProcs* read = params->readDescriptorProcs;
  const WriteDescriptorProcs* write = params->writeDescriptorProcs;
  if (!read || !write) return false;
  if (read->readDescriptorProcsVersion != kCurrentReadDescriptorProcsVersion ||
      write->writeDescriptorProcsVersion != kCurrentWriteDescriptorProcsVersion)
    return false;
  if (read->numReadDescriptorProcs < kCurrentReadDescriptorProcsCount ||
      write->numWriteDescriptorProcs < kCurrentWriteDescriptorProcsCount)
    return false;
  return read->openReadDescriptorProc && read->closeReadDescriptorProc && read->getKeyProc &&
         read->getIntegerProc && read->getFloatProc && read->getUnitFloatProc &&
         read->getBooleanProc && read->getTextProc && read->getAliasProc &&
         read->getEnumeratedProc && read->getClassProc && read->getSimpleReferenceProc &&
         read->getObjectProc && read->getCountProc && read->getStringProc &&
         read->getPinnedIntegerProc && read->getPinnedFloatProc &&
         read->getPinnedUnitFloatProc;
}

// The 16-bit colour fields: each channel contributes its high byte, 0..255 -> 0..1.
static Colour ColourOf16Bit(const HostRGBColor& c) {
  // Only the high byte counts: a channel of 0xFF80 gives 255 and so 1.0, 0x7FFF gives 127 and so
  // about 0.498. Alpha is always 1.
  return {float(c.red >> 8) / 255.0f, float(c.green >> 8) / 255.0f,
          float(c.blue >> 8) / 255.0f, 1.0f};
}

Colour HostForeColor() {
  // Without a record the defaults are opaque black for the foreground and opaque white for the
  // background.
  if (!gFilterRecord) return {0, 0, 0, 1};
  return ColourOf16Bit(gFilterRecord->foreground);
}

Colour HostBackColor() {
  if (!gFilterRecord) return {1, 1, 1, 1};
  return ColourOf16Bit(gFilterRecord->background);
}

bool ModeIs8Bit() {
  // ModeIs8Bit, ModeIs16Bit, ModeIsFloat, ModeIsGray and EditableTransparency dereference
  // gFilterRecord unchecked, so call them only while a record is present.
  int mode = gFilterRecord->imageMode;
  return (mode == plugInModeGrayScale || mode == plugInModeRGBColor) && gFilterRecord->depth <= 8;
}

bool ModeIs16Bit() {
  int mode = gFilterRecord->imageMode;
  return (mode == plugInModeGray16 || mode == plugInModeRGB48) && gFilterRecord->depth == 16;
}

bool ModeIsFloat() {
  int mode = gFilterRecord->imageMode;
  // Depth 32 alone makes a mode float, whatever imageMode says.
  return mode == plugInModeRGB96 || mode == plugInModeGray32 || gFilterRecord->depth == 32;
}

bool ModeIsGray() { return gFilterRecord->planes < 3; }

bool EditableTransparency() {
  return gFilterRecord->filterCase == filterCaseEditableTransparencyNoSelection ||
         gFilterRecord->filterCase == filterCaseEditableTransparencyWithSelection;
}

// Many numbers map onto a few: 10 and 17 give 1, 11 and 16 give 3, 12 gives 9, 13 gives 4, 14
// gives 7, 15 gives 8. Every result maps to itself, so applying this twice gives the same as once.
int BaseModeOf(int mode) {
  switch (mode) {
    case 10:
    case 17:
      return 1;
    case 11:
    case 16:
      return 3;
    case 12:
      return 9;
    case 13:
      return 4;
    case 14:
      return 7;
    case 15:
      return 8;
    default:
      return mode;
  }
}

int DepthCode() {
  // Float is tested first because a depth of 32 counts as float in any mode.
  if (ModeIsFloat()) return 9;
  if (ModeIs16Bit()) return 4;
  return 3;
}

float FullRange() {
  if (ModeIsFloat()) return 1.0f;
  // 16-bit samples use a full range of 32768, not 65535, matching the scale that image_access.cpp
  // reads and writes them with.
  if (ModeIs16Bit()) return 32768.0f;
  return 255.0f;
}

int32_t ClockSeconds() { return PlatformCalendarSeconds(); }
