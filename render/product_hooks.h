// What each product supplies to the render framework. The module is built for one
// product, so these are plain functions resolved at link time.
#pragma once

#include <cstdint>

#include "host/host_abi.h"
#include "host/host_services.h"
#include "settings/settings_record.h"

struct StateRecord;

struct RenderJob;
struct RenderContext;

// First step of every render, on the calling thread: make the product's whole-image
// sources if it keeps any (reporting progress into the render's context). Returns 0, a
// host error (the first failed request; nothing more is asked of the host), or
// memFullErr; an empty image is not an error, there is just nothing to render.
OSErr PrepareSource(StateRecord* state, RenderContext* context);
// Before every render's jobs, on the calling thread: rebuild the per-render tables from
// the settings. False when the product has nothing to render with.
bool PrepareRender(StateRecord* state, RenderContext* context);
// On a worker thread, once per job: the pixel work of kind 2 (render tile) on the job's
// own tile buffer, with the settings of job->context. Other kinds are not the
// product's and do nothing.
RenderJob* RunProductJob(RenderJob* job, int32_t kind);
// On a worker thread, instead of RunProductJob, for a render whose every pixel the
// compose step takes as plain normal (glue "normal", opaque, fully selected): the
// product's filtered colours as entries of a small table. `entries` gets one byte a job
// pixel (rows of the job's width) and `colours` up to kProductColourMax colours, each
// exactly the filtered colour RunProductJob would give those pixels; the driver then
// composes each colour once. Returns the number of colours, 0 (with nothing written)
// when the product has no such path for this render.
constexpr int32_t kProductColourMax = 16;
int32_t RunProductJobEntries(RenderJob* job, uint8_t* entries, Colour* colours);

// Start of a run: mark cached intermediate values stale.
void ProductStartOfRun(SettingsRecord* settings, StateRecord* state);
// Tear-down of a run: release every buffer the product holds in the state record.
// Safe to call any number of times.
void ProductTearDown(StateRecord* state);
