// A chain of row operations streamed over the library's worker pool.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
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
    // Set, with `error` recorded first, when an operation threw: the row it was on never
    // completes, so every worker stops claiming and returns. Set and `error` written under
    // stateLock; `failed` is read without it at the start of each scan.
    std::atomic<bool> failed{false};
    std::exception_ptr error;  // the first error of the run

    void append(RowOperationBase& op) { ops.push_back(&op); }
};

// Runs every operation of `pipeline` to its last row on the worker pool and returns 0 once all
// of them have completed. When an operation throws, the run stops early: the first error is
// rethrown on the caller's thread once every worker has returned, so no worker still touches
// the operations when the stage unwinds. Runs are serialised process-wide. Never call from a
// pool thread.
int runPipeline(RowPipeline& pipeline);

// The scheduling loop each pool thread runs over one pipeline; returns 0. It never throws: an
// error of an operation marks the pipeline failed (see RowPipeline::failed) and ends the loop.
int workerLoop(RowPipeline* pipeline);

}  // namespace duolux
