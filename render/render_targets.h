// The three render targets, each a table of job steps that the driver chooses once per
// render: the host's image (a final render), the dialog's preview buffer, and an
// internal tiled image. Each target's file reads top to bottom: how its jobs load their
// pixels, run them and store the results.
#pragma once

#include "render/worker_pool.h"

struct RenderContext;

JobKindOps HostTargetOps(const RenderContext& context);
JobKindOps PreviewTargetOps(const RenderContext& context);
JobKindOps ImageTargetOps(const RenderContext& context);
