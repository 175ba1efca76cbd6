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
// operation after its producer); an operation without a producer starts a chain of its own,
// which the workers run beside the others.
struct RowPipeline {
    std::vector<RowOperationBase*> ops;
    std::mutex stateLock;
    std::condition_variable wake;
    bool finished = false;  // every operation has handed out all its rows
    int workers = 1;        // threads running the loop, set by runPipeline
    // Workers sleeping on `wake`; changed under stateLock, read without it by a worker that
    // completed a row, so that waking takes stateLock only when someone sleeps.
    std::atomic<int> waiters{0};
    // Set, with `error` recorded first, when an operation threw: the row it was on never
    // completes, so every worker stops claiming and returns. Set and `error` written under
    // stateLock; `failed` is read without it at the start of each scan.
    std::atomic<bool> failed{false};
    std::exception_ptr error;  // the first error of the run
    WorkerSlots slots;  // the threads of the run's worker loops

    void append(RowOperationBase& op) {
        ops.push_back(&op);
        op.runSlots = &slots;
    }
    // Adds the operations of `other`, which is then not run on its own.
    void appendAll(const RowPipeline& other) {
        for (RowOperationBase* op : other.ops) append(*op);
    }
};

// Runs every operation of `pipeline` to its last row on the worker pool and returns 0 once all
// of them have completed. When an operation throws, the run stops early: the first error is
// rethrown on the caller's thread once every worker has returned, so no worker still touches
// the operations when the stage unwinds. Runs are serialised process-wide. Never call from a
// pool thread.
int runPipeline(RowPipeline& pipeline);

// Runs every operation of `pipeline` on the calling thread alone (any thread, a pool thread
// inside a row of another run too); an operation's error is rethrown. For small chains that
// are part of one unit of a larger run.
void runPipelineHere(RowPipeline& pipeline);

// The scheduling loop each pool thread runs over one pipeline; returns 0. It never throws: an
// error of an operation marks the pipeline failed (see RowPipeline::failed) and ends the loop.
int workerLoop(RowPipeline* pipeline);

}  // namespace duolux
