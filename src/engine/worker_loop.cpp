#include "engine/row_pipeline.h"

#include <algorithm>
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

void markFinished(RowPipeline& pipeline) {
    std::lock_guard<std::mutex> lock(pipeline.stateLock);
    pipeline.finished = true;
    if (pipeline.waiters > 0) pipeline.wake.notify_all();
}

bool allClaimed(const RowOperationBase& op) {
    return op.rowsClaimed.load(std::memory_order_acquire) >= op.totalRows;
}

// Rows a worker claims at once from `op`: its share of the rows that may be in flight, so
// that each worker reads a band of consecutive rows while all of them stay busy, or fewer if
// the operation says so.
unsigned bandRows(const RowOperationBase& op, unsigned workers) {
    const unsigned share = std::max(1u, op.maxRowsInFlight / std::max(workers, 1u));
    return op.maxRowsPerClaim > 0 ? std::min(share, op.maxRowsPerClaim) : share;
}

// Each scan runs from the end of the chain back to `lo`, the first operation that may still
// hand out rows. Looking downstream first pushes rows through to the end of the chain before
// new rows start upstream, so only a few rows of each intermediate result are alive at a time.
// Operations without a producer may start chains of their own: the run ends only when every
// operation has handed out all of its rows.
int scheduleRows(RowPipeline& p) {
    const int n = static_cast<int>(p.ops.size());
    const unsigned workers = static_cast<unsigned>(std::max(p.workers, 1));
    int lo = 0;
    int idleScans = 0;
    for (;;) {
        if (p.failed.load()) return 0;
        while (lo < n && allClaimed(*p.ops[static_cast<size_t>(lo)])) ++lo;
        if (lo == n) {
            markFinished(p);
            return 0;
        }
        bool progress = false;
        for (int i = n - 1; i >= lo && !progress; --i) {
            RowOperationBase& op = *p.ops[static_cast<size_t>(i)];
            unsigned first = 0;
            const int count = op.claimRows(bandRows(op, workers), first);
            if (count <= 0) continue;
            for (unsigned r = first; r < first + static_cast<unsigned>(count); ++r)
                op.processRow(r);
            if (op.completeRows(first, static_cast<unsigned>(count)) > 0) wakeSleepers(p);
            progress = true;
        }
        if (progress) {
            idleScans = 0;
            continue;
        }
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

// An error of an operation leaves its rows incomplete, so the rows that depend on them can
// never be claimed: the worker records it and returns, and the others return at their next
// scan.
int workerLoop(RowPipeline* pipeline) {
    pipeline->slots.enter();
    try {
        return scheduleRows(*pipeline);
    } catch (...) {
        markFailed(*pipeline, std::current_exception());
        return 0;
    }
}

}  // namespace duolux
