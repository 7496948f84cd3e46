// The module's side of settings files: moving a SettingsRecord and the settings
// thumbnail to and from a file, and the thumbnail itself (blank, captured from the
// preview, loaded from a file).
#pragma once

#include <cstdint>

#include "formats/byte_sink.h"
#include "render/state_record.h"
#include "settings/settings_record.h"

enum SettingsLoadMode { kLoadAll = 0, kLoadThumbnailOnly = 1 };

struct SettingsLoadResult {
  IoStatus status;       // kIoOk, kIoCannotOpen (missing file) or kIoReadFailed (bad file)
  // The file's thumbnail was copied into the state's thumbnail (a stream that would not
  // decode leaves the blank look there, and still counts).
  bool thumbnailLoaded;
};

// Allocated at Start, released at tear-down. Without it files are written without
// thumbnail and thumbnails in files are skipped.
bool AllocateThumbnail(StateRecord* state);
void FreeThumbnail(StateRecord* state);
// Rows fade from white at the top: row r is grey 255 - r, alpha 255.
void BlankThumbnail(StateRecord* state);
// The largest centred square of what the preview buffer shows, resampled to 128 x 128.
// Only with a thumbnail and a host that can preview (advanceState).
void CaptureThumbnail(StateRecord* state);
// The thumbnail as interleaved 8-bit RGBA, 128 x 128; false without a thumbnail.
bool ReadThumbnailPixels(const StateRecord* state, uint8_t* rgba);

// Sets formatVersion and writes the record and the thumbnail (JPEG, quality 80; none
// without a thumbnail or when compression fails) into any sink.
void WriteSettingsRecord(ByteSink* sink, SettingsRecord* settings, const StateRecord* state);
// Reads a whole file from a source. With kLoadAll the record's fields are taken only
// when the whole file was read; with kLoadThumbnailOnly no field of the record changes
// (`settings` may then be null). A file that fails changes nothing, not even the
// thumbnail; otherwise the thumbnail width and height of the state follow the last
// block read. formatVersion is never read into the record.
SettingsLoadResult ReadSettingsRecord(ByteSource* source, SettingsLoadMode mode,
                                      SettingsRecord* settings, StateRecord* state);

// WriteSettingsRecord into a file. The file is replaced atomically: a failed write
// leaves an existing file as it was, and a read-only one is not replaced. kIoOk,
// kIoCannotOpen, kIoReadOnly or kIoWriteFailed.
IoStatus SaveSettingsFile(const char* path, SettingsRecord* settings, StateRecord* state);
// ReadSettingsRecord of a file (at most kSettingsFileMaxBytes long).
SettingsLoadResult LoadSettingsFile(const char* path, SettingsLoadMode mode,
                                    SettingsRecord* settings, StateRecord* state);
