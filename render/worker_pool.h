// The worker pool: every render and every pyramid reduction is cut into 128 x 128 jobs,
// and whole-image passes into tasks, that run on one slot more than the machine has
// processors (at most 100).
//
// Shared rules of the render pipeline:
//  - Rectangles are VRect: top, left, bottom, right; bottom and right exclusive.
//  - A job's pixels live in its private tile buffer of float cells (red, green, blue,
//    alpha, spare) with a one-cell margin: cell (1, 1) is the job rectangle's top-left.
//  - Only the calling thread talks to the host: a job is prepared (pixels requested and
//    copied in) and finished (pixels composed and written out) on the calling thread;
//    the worker thread only runs the pixel work on its own tile buffer and reads tables
//    that stay unchanged while jobs run. Each slot has one worker thread for the length
//    of a run; no locks: a job goes to the worker with the slot's start event and comes
//    back through a completion flag and the run's one completion event. Everything a
//    run keeps lives in that run's own record, so nothing of it outlives the run.
//  - The pool owns each job and its buffers; a slot lends the same buffers to each job
//    it runs (the margin cells cleared) and releases them at the end of the run.
//  - Errors: a run with a render context stops once the context says so (a failed host
//    request, a cancel) and marks a cancel in it; without one it stops once the
//    plug-in's result is no longer 0. Cancel also sets the result to -128; jobs that
//    cannot get memory or a thread are taken up again by the next free slot (or run on
//    the calling thread), and a run that cannot go on ends with -108 instead of hanging.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/host_abi.h"
#include "host/host_services.h"

struct StateRecord;
struct RenderContext;

constexpr int32_t kJobTileSize = 128;
constexpr int kMaxWorkers = 100;
constexpr size_t kWorkerStackBytes = 200000;
constexpr int32_t kJobKindRender = 2;
constexpr int32_t kJobKindPyramid = -1000;

// The geometry of one pool run, copied into every job with its own rectangle filled in.
struct JobGrid {
  int32_t width;
  int32_t height;
  int32_t columns;  // tiles per row
  int32_t total;    // number of jobs
  int32_t index;    // this job, 0-based, row-major
  int32_t bufferColumns;  // job width + 2
  int32_t bufferRows;     // job height + 2
  VRect workingRect;      // the area being rendered
  VRect jobRect;          // this job, relative to the working rectangle's top-left
  int32_t tileSize;
};

// Passed unchanged to every job of a run.
struct JobParams {
  void* sourceImage;  // pyramid jobs: the image being reduced
  int32_t level;      // pyramid jobs: the level being made; -1 for renders
  VRect levelRect;    // pyramid jobs: the level's rectangle
};
JobParams DefaultJobParams();

struct RenderJob;

// A run's stop signal: set by the calling thread once the run must stop. Long tasks ask
// it now and then and may end early (their result is thrown away).
struct PoolStop {
  std::atomic<bool> requested{false};
};
inline bool StopRequested(const PoolStop* stop) {
  return stop && stop->requested.load(std::memory_order_relaxed);
}

// An independent task of a RunTasks run: index i of count.
struct PoolTask {
  void (*run)(void* context, int32_t index, const PoolStop& stop);
  void* context;
};

// What a run does with its jobs. prepare and finish run on the calling thread (they may
// talk to the host); run runs on a worker thread and touches only the job.
struct JobKindOps {
  void (*prepare)(RenderJob* job);
  void (*run)(RenderJob* job);
  void (*finish)(RenderJob* job);  // not called once the run is cancelled
  // Bytes per job pixel of a second private buffer (job->sideBuffer), 0 for none.
  size_t sideBytesPerPixel;
  // Jobs that work on images directly (pyramids, tasks) get no tile buffer of cells:
  // every fresh buffer costs its pages' first touch, once per run and slot.
  bool noCells = false;
};

struct RenderJob {
  int32_t total;
  int32_t index;
  int32_t kind;
  int32_t phase;  // -1 while being set up, 0 once started
  JobGrid grid;
  StateRecord* state;
  WorkBuffer tileBuffer;
  WorkBuffer sideBuffer;  // job width x height x ops->sideBytesPerPixel bytes, or none
  int32_t hostData;       // render jobs: kJobHasInput / kJobHasSelection as the host gave
  JobParams params;
  const JobKindOps* ops;
  RenderContext* context;  // the render the job belongs to (workers only read it); or null
  const PoolTask* task;    // RunTasks runs: the task to run for this job's index
  const PoolStop* stop;    // the run's stop signal
};

constexpr int kCellFloats = 5;
constexpr int32_t kJobHasInput = 1;
constexpr int32_t kJobHasSelection = 2;

// The cell of pixel (x, y) in job coordinates (those of jobRect), with the margin;
// null outside the buffer.
inline float* JobCell(RenderJob* job, int32_t x, int32_t y) {
  const int32_t column = x - job->grid.jobRect.left + 1;
  const int32_t row = y - job->grid.jobRect.top + 1;
  if (column < 0 || row < 0 || column >= job->grid.bufferColumns || row >= job->grid.bufferRows)
    return nullptr;
  return static_cast<float*>(job->tileBuffer.memory) +
         (int64_t(row) * job->grid.bufferColumns + column) * kCellFloats;
}
// The same without the margin: (x, y) = (left, top) is the buffer's first cell.
inline float* JobCellNoMargin(RenderJob* job, int32_t x, int32_t y) {
  return JobCell(job, x - 1, y - 1);
}
// Reading outside the buffer leaves the colour unchanged; writing there does nothing.
void JobReadPixel(RenderJob* job, int32_t x, int32_t y, Colour* colour);
void JobWritePixel(RenderJob* job, int32_t x, int32_t y, const Colour& colour);

// The job rectangle of job k in a grid (relative to the working rectangle).
VRect JobRectOf(const JobGrid& grid, int32_t k);
JobGrid MakeJobGrid(const VRect& area, int32_t tileSize);

// How a run ended.
struct PoolOutcome {
  int32_t finished;  // jobs whose finish step ran
  bool cancelled;    // the run stopped early (cancel, a failed host request, an error)
};

// Runs every job of `area` and returns when every started job has been finished. With a
// render context, progress goes to the context and the run stops early when the context
// says so (cancel, or a failed host request); without one, it stops only when the
// plug-in's result is no longer 0. No job is started or finished once the run stops.
PoolOutcome RunJobs(int32_t kind, const JobParams& params, const VRect& area,
                    const JobKindOps& ops, StateRecord* state, RenderContext* context = nullptr);

// Runs task.run(task.context, i, stop) for every i in 0..count-1 on the pool, one job
// each. True when every task ran; false when the run stopped (cancel, memory, a host
// error).
bool RunTasks(int32_t count, const PoolTask& task, StateRecord* state,
              RenderContext* context = nullptr);

// For tests: limit the worker count (0 = the processor count).
void PoolSetWorkerLimit(int limit);
// For tests: the next `count` job starts fail as if no memory were left.
void PoolFailNextStarts(int count);
