// The library's pool of worker threads, started at load and stopped at unload; runs are
// submitted through runPipeline (engine/row_pipeline.h).
#pragma once

namespace duolux {

constexpr int kPoolThreads = 4;

// How many pool threads take part in each run, 1 ... kPoolThreads (kPoolThreads unless set).
// For benchmarks that compare the scaling; the library itself never changes it.
void setPipelineWorkers(int workers);

}  // namespace duolux
