// The host kit: what a program includes to host filter modules the way a paint program
// does. It prints nothing and never ends the program; every failure comes back as a
// result code or an error text for the caller to show.
//
// What a program calls (the declarations live in the headers included below):
//
//   Load a module        LoadModule(host, path, &error) / UnloadModule(host): a .so
//                        natively, a .8bf on Windows; a missing file, a file that does
//                        not load or one without PluginMain gives false and a message.
//                        ModuleSymbol(host, name) finds another export.
//   Describe it unloaded DescribeModuleFile(path, &info, &error): menu name, category,
//                        image modes, filter cases and scripting dictionary read from
//                        the file's PiPL and AETE (FormatModuleInfoText / ...Json).
//   The image            host.image = MakeHostImage(width, height, planes, depth);
//                        SetSelectionMask(host.image, mask) for an optional selection;
//                        ReadSample / WriteSample in the image's own scale.
//   Descriptors in/out   RunWithDescriptor(host, items) replays a recorded action (the
//                        items reach the plug-in at Start, no dialog); after any run
//                        host.recordedDescriptor holds what the plug-in recorded.
//   A whole run          RunFilter(host, {callParameters}): [Parameters], Prepare, Start,
//                        Continue while regions are asked for, Finish.
//   Single selectors     BeginRun, CallSelector, EndRun, for a sequence of one's own.
//   Progress and abort   host.settings.progressObserver / abortObserver (with
//                        observerContext) see every progress report and answer every
//                        abort check.
//   Strict modes         host.settings (clipped regions, unfilled memory, row slack,
//                        older procedure tables) and host.settings.faults (failing
//                        procedures, the N-th failure point of a run), with
//                        host.problems, LeakedHandles and the counters to inspect.
//   Display              host.displays keeps what displayPixels showed;
//                        DisplayCaptureToBgrRows turns one into bitmap rows.
#pragma once

#include "hostkit/display_drawing.h"
#include "hostkit/filter_host.h"
#include "hostkit/host_descriptors.h"
#include "hostkit/host_image.h"
#include "hostkit/module_info.h"

