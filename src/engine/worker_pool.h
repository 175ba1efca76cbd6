// The library's pool of worker threads, started at load and stopped at unload; runs are
// submitted through runPipeline (engine/row_pipeline.h).
#pragma once

namespace duolux {

constexpr int kPoolThreads = 4;

}  // namespace duolux
