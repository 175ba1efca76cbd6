// Row operations: units of streamed work that worker threads claim, process and complete.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace duolux {

// Negative answers of RowOperationBase::claimRow; a non-negative answer is a row to process.
enum ClaimResult : int {
    AllClaimed = -1,     // every row has been handed out
    InFlightLimit = -2,  // maxRowsInFlight rows are out and not complete
    WaitProducer = -3,   // the producer has not completed the rows this row needs
    WaitConsumer = -4,   // this operation is too far ahead of its consumer
    ClaimBusy = -5,      // another thread holds rowLock
};

// Most operations keep per-row scratch in this many slots (row r uses slot r mod 8).
constexpr unsigned kMaxRowsInFlight = 8;

// A streamed kernel over `totalRows` work units. Several threads may process different rows at
// once; a consumer reads the output rows of its producer as soon as the claim rules guarantee
// they are complete, and a producer is held back so that it never runs further ahead of its
// consumer than the consumer's in-flight and look-ahead allowance (rings of rows rely on that).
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
    // Runs once, on the thread that completes the last row, outside rowLock.
    virtual void onAllRowsDone() {}

    // A row index to process now, or a ClaimResult.
    int claimRow();
    // Records `row` as processed; returns by how many rows rowsCompleted advanced.
    unsigned completeRow(unsigned row);

    const unsigned totalRows;
    const unsigned maxRowsInFlight;  // 1 ... 32
    RowOperationBase* const producer;
    const unsigned lookaheadRows;

    std::mutex rowLock;
    // Written under rowLock; read without it by the neighbours, where a stale value only makes
    // their test more cautious since the counters only grow. Completion is published with
    // release order so that a consumer that sees a row counted also sees its pixels.
    std::atomic<uint32_t> rowsClaimed{0};
    std::atomic<uint32_t> rowsCompleted{0};
    uint32_t completionMask = 0;  // bit i: row rowsCompleted + i is complete
    RowOperationBase* consumer = nullptr;
};

}  // namespace duolux
