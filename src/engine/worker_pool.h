// The library's pool of worker threads, started at load and stopped at unload; runs are
// submitted through runPipeline (engine/row_pipeline.h).
#pragma once

namespace duolux {

constexpr int kPoolThreads = 4;

// How many pool threads take part in each run, 1 ... kPoolThreads (kPoolThreads unless set).
// For benchmarks that compare the scaling; the library itself never changes it.
void setPipelineWorkers(int workers);

// Work the thread that called runPipeline does in small steps while the pool runs its
// pipeline, instead of only waiting: a step must not throw and returns false once nothing is
// left for now. A step ends before the caller sees its run finished, so it should be short.
// nullptr (the default): none.
using WaitingWork = bool (*)();
void setWaitingWork(WaitingWork work);

}  // namespace duolux
