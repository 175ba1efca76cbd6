// Row operations: units of streamed work that worker threads claim, process and complete.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace duolux {

// Negative answers of RowOperationBase::claimRows; a positive answer is a number of rows.
enum ClaimResult : int {
    AllClaimed = -1,     // every row has been handed out
    InFlightLimit = -2,  // maxRowsInFlight rows are out and not complete
    WaitProducer = -3,   // the producer has not completed the rows the next row needs
    WaitConsumer = -4,   // this operation is too far ahead of its consumer
};

// The cache line of x86-64 and of the ARM cores the library runs on (or a multiple of it).
constexpr size_t kCacheLineBytes = 64;

// The slots of the workers of a run. Inside processRow, workerSlot() is the slot of the worker
// running the row: below kWorkerSlots, held by one thread for the whole run, and never by two
// rows at once. Scratch that lives only while a row runs can therefore be one row per slot
// instead of one per row in flight, and stays in that worker's caches from row to row (a slot
// per row in flight hands each scratch row from worker to worker). A run on the calling
// thread (runPipelineHere), or a row called outside any run, has slot 0.
constexpr unsigned kWorkerSlots = 4;

// The threads of one run by worker slot: each worker loop takes the next slot as it starts. No
// thread-local storage: in a library loaded at run time that is allocated at a thread's first
// use, and a failed allocation there ends the process.
class WorkerSlots {
public:
    // Gives the calling thread the next slot; a run has at most kWorkerSlots worker loops.
    void enter();
    // The first slot the calling thread took, 0 if it took none.
    unsigned ofCallingThread() const;

private:
    std::atomic<unsigned> taken_{0};
    std::atomic<uintptr_t> owners_[kWorkerSlots] = {};  // 0: not taken
};

// Rows in flight of most operations; some keep a slot per row in flight (row r uses slot
// r mod 8) for what they hand from row to row.
constexpr unsigned kMaxRowsInFlight = 8;

// A streamed kernel over `totalRows` work units. Several threads may process different rows at
// once; a consumer reads the output rows of its producer as soon as the claim rules guarantee
// they are complete, and a producer is held back so that it never runs further ahead of its
// consumer than the consumer's in-flight and look-ahead allowance (rings of rows rely on that).
// Claims and completions take no lock: each is one compare-and-swap on the operation's own
// counters, which several threads may race for; the loser reads the new value and tries again.
class RowOperationBase {
public:
    RowOperationBase(RowOperationBase* producer, unsigned totalRows, unsigned maxRowsInFlight,
                     unsigned lookaheadRows);
    virtual ~RowOperationBase();

    RowOperationBase(const RowOperationBase&) = delete;
    RowOperationBase& operator=(const RowOperationBase&) = delete;

    virtual void processRow(unsigned row) = 0;
    // Operations release their buffers in their destructors; the engine never calls this.
    virtual void releaseBuffers() {}
    // Runs once, on the thread that completes the last row, before that row is published.
    virtual void onAllRowsDone() {}

    // Claims up to `maxRows` (at least 1) consecutive rows from `first` on, every one of which
    // the claim rules allow now: returns how many, or a ClaimResult when none is allowed. The
    // rows in flight never exceed maxRowsInFlight, so a band is as safe as its rows one by one.
    int claimRows(unsigned maxRows, unsigned& first);
    // One row: its index, or a ClaimResult.
    int claimRow();
    // Records `count` consecutive rows from `first` as processed; returns by how many rows
    // rowsCompleted advanced.
    unsigned completeRows(unsigned first, unsigned count);
    unsigned completeRow(unsigned row) { return completeRows(row, 1); }
    // Bit i: row rowsCompleted + i is complete while an earlier one is not.
    uint32_t completionMask() const;

    const unsigned totalRows;
    const unsigned maxRowsInFlight;  // 1 ... 32
    RowOperationBase* const producer;
    const unsigned lookaheadRows;

    // The most rows a worker claims at once; 0: its share of the rows in flight (see the
    // worker loop). 1 suits units of very different costs, which are then taken one by one by
    // whichever worker is free, the rows in flight still up to maxRowsInFlight.
    unsigned maxRowsPerClaim = 0;

    RowOperationBase* consumer = nullptr;
    // The worker slots of the run this operation is part of (RowPipeline::append).
    const WorkerSlots* runSlots = nullptr;

    // The slot of the worker running the current row: see kWorkerSlots.
    unsigned workerSlot() const { return runSlots != nullptr ? runSlots->ofCallingThread() : 0; }

    // Read by the neighbours, where a stale value only makes their test more cautious since
    // the counters only grow. Completion is published with release order so that a consumer
    // that sees a row counted also sees its pixels. The claim counter and the completion
    // counters have cache lines of their own, apart from each other and from the fields above
    // and the derived operation's, which every row reads: a claim or completion by one worker
    // does not evict them from the caches of the others.
    alignas(kCacheLineBytes) std::atomic<uint32_t> rowsClaimed{0};
    alignas(kCacheLineBytes) std::atomic<uint32_t> rowsCompleted{0};

private:
    // Completed rows in the high half, the mask of later completed rows in the low half:
    // rowsCompleted follows the high half, published once the rows it counts are all done.
    std::atomic<uint64_t> progress_{0};
};

}  // namespace duolux
