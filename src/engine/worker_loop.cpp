#include "engine/row_pipeline.h"

#include <exception>
#include <thread>

namespace duolux {

namespace {

constexpr int kIdleScansBeforeSleep = 32;

// A worker that reads no sleeper here while another is about to sleep is the same race as
// taking stateLock just before that worker does: the sleeper wakes at the next completion or at
// the end of the run, and the workers still awake finish the chain meanwhile.
void wakeSleepers(RowPipeline& pipeline) {
    if (pipeline.waiters.load() == 0) return;
    std::lock_guard<std::mutex> lock(pipeline.stateLock);
    if (pipeline.waiters > 0) pipeline.wake.notify_all();
}

// Records the first error of the run and wakes every sleeper, which then returns.
void markFailed(RowPipeline& pipeline, std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(pipeline.stateLock);
    if (!pipeline.error) pipeline.error = error;
    pipeline.failed.store(true);
    if (pipeline.waiters > 0) pipeline.wake.notify_all();
}

// Each scan runs from `top`, the furthest operation down the chain this worker has reached,
// back to `lo`, the first that may still hand out rows. Looking downstream first pushes rows
// through to the end of the chain before new rows start upstream, so only a few rows of each
// intermediate result are alive at a time.
int scheduleRows(RowPipeline& p) {
    const int n = static_cast<int>(p.ops.size());
    if (n == 0) return 0;

    int lo = 0;
    int top = 0;
    int idleScans = 0;
    for (;;) {
        if (p.failed.load()) return 0;
        bool lockMissed = false;
        bool rescan = false;
        for (int i = top; i >= lo && !rescan; --i) {
            RowOperationBase& op = *p.ops[static_cast<size_t>(i)];
            const int answer = op.claimRow();
            if (answer >= 0) {
                op.processRow(static_cast<unsigned>(answer));
                if (op.completeRow(static_cast<unsigned>(answer)) > 0) wakeSleepers(p);
                rescan = true;
            } else if (answer == AllClaimed) {
                if (i == n - 1) {
                    std::lock_guard<std::mutex> lock(p.stateLock);
                    p.finished = true;
                    if (p.waiters > 0) p.wake.notify_all();
                    return 0;
                }
                lo = i + 1;
                if (top < lo) top = lo;
                rescan = true;
            } else if (answer == WaitConsumer) {
                if (i == top) {
                    top = i + 1;  // take the consumer into the scan window
                    rescan = true;
                }
            } else if (answer == ClaimBusy) {
                lockMissed = true;
            }
        }
        if (rescan) idleScans = 0;
        if (rescan || lockMissed) continue;
        if (idleScans < kIdleScansBeforeSleep) {
            ++idleScans;
            std::this_thread::yield();
            continue;
        }
        idleScans = 0;

        std::unique_lock<std::mutex> lock(p.stateLock);
        if (p.finished || p.failed) return 0;
        ++p.waiters;
        p.wake.wait(lock);
        --p.waiters;
    }
}

}  // namespace

// An error of an operation leaves its row incomplete, so the rows that depend on it can never
// be claimed: the worker records it and returns, and the others return at their next scan.
int workerLoop(RowPipeline* pipeline) {
    try {
        return scheduleRows(*pipeline);
    } catch (...) {
        markFailed(*pipeline, std::current_exception());
        return 0;
    }
}

}  // namespace duolux
