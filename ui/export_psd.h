// The PSD button: asks where to save, renders the filter at the image's full size into
// an export image while the progress window shows how far it came, and writes the
// layered document (formats/psd_writer.h) beside its target, renamed over it only
// when every byte was written.
#pragma once

#include "host/host_abi.h"

struct DialogView;

// The dialog's command: save dialog, progress window, export. A second request while
// an export runs does nothing.
void ExportPsdCommand(DialogView* view);

// The export behind the command, for the given path, with the view's progress window
// already open. noErr; userCanceledErr when the user stopped it (no file is written);
// memFullErr when the export image could not be made; the render's error; or
// kIoWriteFailed / kIoCannotOpen when the file could not be written. Whatever fails,
// an existing file at `path` stays as it was and nothing else is left behind.
OSErr ExportPsdFile(const char* path, DialogView* view);

// For tests: the IPTC creation date ("YYYYMMDD") instead of today's; null puts today back.
void PinPsdExportDate(const char* date);
