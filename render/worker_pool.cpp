// The worker pool: jobs prepared and finished on the calling thread, pixel work on one
// worker thread per slot for the length of a run.
#include "render/worker_pool.h"

#include <atomic>
#include <cstring>
#include <new>

#include "host/plugin_globals.h"
#include "platform/platform.h"
#include "render/render_context.h"

namespace {

struct PoolSlot {
  RenderJob* job = nullptr;
  // The slot's worker stays for the whole run and takes one job per start signal:
  // starting a thread for each of a large image's thousand jobs costs more than the
  // pixel work of a small job.
  PlatformThread* thread = nullptr;
  PlatformEvent* start = nullptr;
  std::atomic<bool> quit{false};
  std::atomic<int> done{0};
  PlatformEvent* jobDone = nullptr;  // the run's completion event
  bool busy = false;
  // The slot's buffers, lent to each job it runs and kept for the whole run: a job's
  // buffers are the same size as the last one's nearly always, and taking fresh
  // zero-filled memory for every 128 x 128 job costs more than the work on it.
  WorkBuffer tile{nullptr, nullptr};
  size_t tileBytes = 0;
  WorkBuffer side{nullptr, nullptr};
  size_t sideBytes = 0;
};

// Makes sure a slot's buffer holds `bytes`; false when memory is short.
bool EnsureSlotBuffer(WorkBuffer* buffer, size_t* capacity, size_t bytes) {
  if (buffer->memory && *capacity >= bytes) return true;
  WorkBufferFree(buffer);
  *capacity = 0;
  *buffer = WorkBufferAlloc(bytes);
  if (!buffer->memory) return false;
  *capacity = bytes;
  return true;
}

void FreeSlotBuffers(PoolSlot* slot) {
  WorkBufferFree(&slot->tile);
  WorkBufferFree(&slot->side);
  slot->tileBytes = slot->sideBytes = 0;
}

// The margin cells around the job rectangle start at zero, as in a fresh buffer.
void ClearMargin(RenderJob* job) {
  float* cells = static_cast<float*>(job->tileBuffer.memory);
  const int32_t columns = job->grid.bufferColumns, rows = job->grid.bufferRows;
  const size_t rowFloats = size_t(columns) * kCellFloats;
  std::memset(cells, 0, rowFloats * sizeof(float));
  std::memset(cells + (rows - 1) * rowFloats, 0, rowFloats * sizeof(float));
  for (int32_t r = 1; r < rows - 1; ++r) {
    std::memset(cells + r * rowFloats, 0, kCellFloats * sizeof(float));
    std::memset(cells + r * rowFloats + (columns - 1) * kCellFloats, 0,
                kCellFloats * sizeof(float));
  }
}

// Any kind but the render's and the pyramid's: the pool hands it to the job unread.
constexpr int32_t kJobKindTask = 3;

// How often the calling thread asks about cancel while long jobs run.
constexpr int32_t kCancelPollMs = 100;

// Test knobs (PoolSetWorkerLimit, PoolFailNextStarts); set between runs.
int gWorkerLimit = 0;
int gFailNextStarts = 0;

// Everything one run keeps, on the calling thread's stack for the length of the run.
// The workers see only their slot, their job and the completion event.
struct PoolRun {
  int32_t kind = 0;
  int32_t total = 0;               // jobs in the run
  const JobGrid* grid = nullptr;   // the tile grid; null for a run of tasks
  const JobParams* params = nullptr;
  const JobKindOps* ops = nullptr;
  StateRecord* state = nullptr;
  RenderContext* context = nullptr;
  const PoolTask* task = nullptr;
  int32_t jobsStarted = 0;
  int32_t jobsFinished = 0;
  int32_t finishSteps = 0;  // jobs whose finish step ran
  bool cancelled = false;
  bool exhausted = false;
  PoolStop stop;
  PlatformEvent* jobDone = nullptr;  // signalled by every worker when its job is done
};

void WorkerMain(void* context) {
  PoolSlot* slot = static_cast<PoolSlot*>(context);
  for (;;) {
    PlatformEventWait(slot->start, -1);
    if (slot->quit.load(std::memory_order_acquire)) return;
    RenderJob* job = slot->job;
    PlatformEvent* jobDone = slot->jobDone;
    job->ops->run(job);
    // The job is the calling thread's again from here on.
    slot->done.store(1, std::memory_order_release);
    PlatformEventSignal(jobDone);
  }
}

// Ends the slot's worker at the end of a run.
void StopWorker(PoolSlot* slot) {
  if (slot->thread) {
    slot->quit.store(true, std::memory_order_release);
    PlatformEventSignal(slot->start);
    PlatformThreadJoin(slot->thread);
    slot->thread = nullptr;
  }
  if (slot->start) {
    PlatformEventDestroy(slot->start);
    slot->start = nullptr;
  }
}

void ReleaseJob(PoolSlot* slot) {
  if (slot->job) {
    delete slot->job;  // its buffers belong to the slot
    slot->job = nullptr;
  }
  slot->busy = false;
  slot->done.store(0, std::memory_order_relaxed);
}

// Prepares job k and hands it to a worker. False when memory for the job could not be
// had: the job is then still waiting to be started.
bool StartJob(PoolRun& run, int32_t k, PoolSlot* slot) {
  if (gFailNextStarts > 0) {
    --gFailNextStarts;
    return false;
  }
  RenderJob* job = new (std::nothrow) RenderJob();
  if (!job) return false;
  const JobKindOps& ops = *run.ops;
  size_t tileBytes = 0, sideBytes = 0;
  if (run.grid) {
    job->grid = *run.grid;
    job->grid.jobRect = JobRectOf(*run.grid, k);
    job->grid.bufferColumns = RectWidth(job->grid.jobRect) + 2;
    job->grid.bufferRows = RectHeight(job->grid.jobRect) + 2;
    tileBytes = ops.noCells ? 0
                            : size_t(job->grid.bufferColumns) * job->grid.bufferRows *
                                  kCellFloats * sizeof(float);
    sideBytes = size_t(RectWidth(job->grid.jobRect)) * RectHeight(job->grid.jobRect) *
                ops.sideBytesPerPixel;
  }
  job->grid.index = k;
  if ((tileBytes && !EnsureSlotBuffer(&slot->tile, &slot->tileBytes, tileBytes)) ||
      (sideBytes && !EnsureSlotBuffer(&slot->side, &slot->sideBytes, sideBytes))) {
    delete job;
    return false;
  }
  job->tileBuffer = tileBytes ? slot->tile : WorkBuffer{nullptr, nullptr};
  job->sideBuffer = sideBytes ? slot->side : WorkBuffer{nullptr, nullptr};
  if (tileBytes) ClearMargin(job);
  job->total = run.total;
  job->index = k;
  job->kind = run.kind;
  job->state = run.state;
  job->params = *run.params;
  job->ops = &ops;
  job->context = run.context;
  job->task = run.task;
  job->stop = &run.stop;
  job->phase = -1;
  if (ops.prepare) ops.prepare(job);

  ++run.jobsStarted;
  slot->job = job;
  slot->jobDone = run.jobDone;
  slot->busy = true;
  slot->done.store(0, std::memory_order_relaxed);
  job->phase = 0;
  if (!slot->thread) {
    if (!slot->start) slot->start = PlatformEventCreate();
    if (slot->start) slot->thread = PlatformThreadStart(WorkerMain, slot, kWorkerStackBytes);
  }
  if (slot->thread) {
    PlatformEventSignal(slot->start);
  } else {
    // No thread to be had: do the work here rather than lose the job.
    ops.run(job);
    slot->done.store(1, std::memory_order_release);
    PlatformEventSignal(run.jobDone);
  }
  return true;
}

// A stop that needs no question to the host: the context says so (a failed request, a
// cancel), or, without a context, an error result.
bool StopWithoutAsking(const PoolRun& run) {
  if (run.context) return RenderShouldStop(run.context);
  return CurrentResult() != noErr;
}

// Asks the context whether the user cancelled, and marks the run (and the context, so
// that the render's later runs stop at once) when it must stop.
void CheckForStop(PoolRun& run) {
  RenderContext* context = run.context;
  if (!run.cancelled && context && context->progress.cancelRequested &&
      context->progress.cancelRequested(context->progress.context)) {
    run.cancelled = true;
    context->cancelled = true;
    if (CurrentResult() == noErr) SetResult(userCanceledErr);
  }
  if (StopWithoutAsking(run)) run.cancelled = true;
  if (run.cancelled) run.stop.requested.store(true, std::memory_order_relaxed);
}

void FinishJob(PoolRun& run, PoolSlot* slot) {
  RenderJob* job = slot->job;
  CheckForStop(run);
  if (!run.cancelled && job->ops->finish) {
    job->ops->finish(job);
    ++run.finishSteps;
  } else if (!run.cancelled) {
    ++run.finishSteps;
  }
  ReleaseJob(slot);
  ++run.jobsFinished;
  // Preparation steps (tasks, pyramids) run inside a render whose progress they do not
  // own: only the render's own jobs move it.
  if (run.context && run.total > 0 && run.kind != kJobKindTask && run.kind != kJobKindPyramid)
    ReportRenderProgress(run.context, double(run.jobsFinished) / run.total);
}

// While long jobs run, the calling thread still asks about cancel now and then, so that
// a task that polls its stop signal ends early instead of running to its end.
void PollCancelWhileWaiting(PoolRun& run) {
  if (run.cancelled || !run.context) return;
  CheckForStop(run);
}

void RunTaskJob(RenderJob* job) {
  if (job->task) job->task->run(job->task->context, job->grid.index, *job->stop);
}

const JobKindOps kTaskOps = {nullptr, RunTaskJob, nullptr, 0, true};

}  // namespace

JobParams DefaultJobParams() {
  JobParams params{};
  params.sourceImage = nullptr;
  params.level = -1;
  params.levelRect = {0, 0, 0, 0};
  return params;
}

void JobReadPixel(RenderJob* job, int32_t x, int32_t y, Colour* colour) {
  const float* cell = JobCell(job, x, y);
  if (!cell) return;
  colour->red = cell[0];
  colour->green = cell[1];
  colour->blue = cell[2];
  colour->alpha = cell[3];
}

void JobWritePixel(RenderJob* job, int32_t x, int32_t y, const Colour& colour) {
  float* cell = JobCell(job, x, y);
  if (!cell) return;
  cell[0] = colour.red;
  cell[1] = colour.green;
  cell[2] = colour.blue;
  cell[3] = colour.alpha;
}

JobGrid MakeJobGrid(const VRect& area, int32_t tileSize) {
  JobGrid grid{};
  grid.width = RectWidth(area) > 0 ? RectWidth(area) : 0;
  grid.height = RectHeight(area) > 0 ? RectHeight(area) : 0;
  grid.tileSize = tileSize;
  grid.columns = (grid.width + tileSize - 1) / tileSize;
  const int32_t rows = (grid.height + tileSize - 1) / tileSize;
  grid.total = grid.columns * rows;
  grid.workingRect = area;
  return grid;
}

VRect JobRectOf(const JobGrid& grid, int32_t k) {
  const int32_t row = k / grid.columns;
  const int32_t column = k - row * grid.columns;
  VRect r;
  r.top = grid.tileSize * row;
  r.bottom = r.top + grid.tileSize < grid.height ? r.top + grid.tileSize : grid.height;
  r.left = grid.tileSize * column;
  r.right = r.left + grid.tileSize < grid.width ? r.left + grid.tileSize : grid.width;
  return r;
}

namespace {

// Runs every job of the run to its end, or until the run stops.
void RunPool(PoolRun& run) {
  if (run.total <= 0) return;

  // One slot more than processors: while the calling thread finishes a slot's job and
  // prepares its next, the other slots' workers keep every processor busy.
  int workers = PlatformProcessorCount() + 1;
  if (gWorkerLimit > 0 && workers > gWorkerLimit) workers = gWorkerLimit;
  if (workers < 1) workers = 1;
  if (workers > run.total) workers = run.total;
  if (workers > kMaxWorkers) workers = kMaxWorkers;

  run.jobDone = PlatformEventCreate();
  if (!run.jobDone) {
    SetResult(memFullErr);
    return;
  }
  PoolSlot slots[kMaxWorkers];

  auto startNext = [&](PoolSlot* slot) {
    if (!run.cancelled && StopWithoutAsking(run)) run.cancelled = true;
    if (run.cancelled || run.jobsStarted >= run.total) return;
    if (!StartJob(run, run.jobsStarted, slot)) run.exhausted = true;
  };

  for (int i = 0; i < workers; ++i) startNext(&slots[i]);

  for (;;) {
    bool anyBusy = false;
    for (int i = 0; i < workers; ++i) anyBusy = anyBusy || slots[i].busy;
    if (!anyBusy) {
      // Nothing runs: either every job is done, the run was cancelled, or no job could
      // get memory even with every slot free. Never wait for a job that is not there.
      if (!run.cancelled && run.jobsStarted < run.total) {
        run.exhausted = false;
        startNext(&slots[0]);
        if (run.exhausted) {
          if (CurrentResult() == noErr) SetResult(memFullErr);
          break;
        }
        continue;
      }
      break;
    }
    if (!PlatformEventWait(run.jobDone, run.context ? kCancelPollMs : -1))
      PollCancelWhileWaiting(run);
    for (int i = 0; i < workers; ++i) {
      PoolSlot* slot = &slots[i];
      if (!slot->busy || !slot->done.load(std::memory_order_acquire)) continue;
      FinishJob(run, slot);
      startNext(slot);
    }
  }

  for (int i = 0; i < workers; ++i) {
    StopWorker(&slots[i]);
    ReleaseJob(&slots[i]);
    FreeSlotBuffers(&slots[i]);
  }
  PlatformEventDestroy(run.jobDone);
  run.jobDone = nullptr;
}

}  // namespace

PoolOutcome RunJobs(int32_t kind, const JobParams& params, const VRect& area,
                    const JobKindOps& ops, StateRecord* state, RenderContext* context) {
  const JobGrid grid = MakeJobGrid(area, kJobTileSize);
  PoolRun run;
  run.kind = kind;
  run.total = grid.total;
  run.grid = &grid;
  run.params = &params;
  run.ops = &ops;
  run.state = state;
  run.context = context;
  RunPool(run);
  return {run.finishSteps, run.cancelled};
}

bool RunTasks(int32_t count, const PoolTask& task, StateRecord* state, RenderContext* context) {
  if (count <= 0) return true;
  const JobParams params = DefaultJobParams();
  PoolRun run;
  run.kind = kJobKindTask;
  run.total = count;
  run.params = &params;
  run.ops = &kTaskOps;
  run.state = state;
  run.context = context;
  run.task = &task;
  RunPool(run);
  return !run.cancelled && run.finishSteps == count;
}

void PoolSetWorkerLimit(int limit) { gWorkerLimit = limit; }

void PoolFailNextStarts(int count) { gFailNextStarts = count; }
