// A chain of row operations streamed over the library's worker pool.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "engine/row_operation.h"

namespace duolux {

// Built on a stage's stack for one run. Operations are appended in chain order (every
// operation after its producer), and an operation may hand out its last row only after every
// operation before it has handed out all of its rows.
struct RowPipeline {
    std::vector<RowOperationBase*> ops;
    std::mutex stateLock;
    std::condition_variable wake;
    bool finished = false;  // the last operation has handed out all its rows
    // Workers sleeping on `wake`; changed under stateLock, read without it by a worker that
    // completed a row, so that waking takes stateLock only when someone sleeps.
    std::atomic<int> waiters{0};

    void append(RowOperationBase& op) { ops.push_back(&op); }
};

// Runs every operation of `pipeline` to its last row on the worker pool and returns 0 once all
// of them have completed. Runs are serialised process-wide. Never call from a pool thread.
int runPipeline(RowPipeline& pipeline);

// The scheduling loop each pool thread runs over one pipeline; returns 0.
int workerLoop(RowPipeline* pipeline);

}  // namespace duolux
