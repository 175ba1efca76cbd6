#include "engine/row_operation.h"

namespace duolux {

RowOperationBase::RowOperationBase(RowOperationBase* producer_, unsigned totalRows_,
                                   unsigned maxRowsInFlight_, unsigned lookaheadRows_)
    : totalRows(totalRows_),
      maxRowsInFlight(maxRowsInFlight_),
      producer(producer_),
      lookaheadRows(lookaheadRows_) {
    if (producer != nullptr) producer->consumer = this;
}

RowOperationBase::~RowOperationBase() = default;

int RowOperationBase::claimRow() {
    std::unique_lock<std::mutex> lock(rowLock, std::try_to_lock);
    if (!lock.owns_lock()) return ClaimBusy;

    // Producer and consumer may have other row counts: their rows are compared as fractions,
    // cross-multiplied in 64 bits. Row counts are 32-bit, but their products pass 2^32 from
    // about 65536 rows on (a look-ahead of a whole image doubles the factor), and a wrapped
    // product would let a consumer start early or hold its producer back for good.
    using Wide = uint64_t;
    const uint32_t r = rowsClaimed.load(std::memory_order_relaxed);
    const uint32_t done = rowsCompleted.load(std::memory_order_relaxed);
    if (r >= totalRows) return AllClaimed;
    if (r >= done + maxRowsInFlight) return InFlightLimit;
    if (producer != nullptr) {
        const uint32_t producerDone = producer->rowsCompleted.load(std::memory_order_acquire);
        const Wide needed = Wide(producer->totalRows) * (Wide(r) + lookaheadRows);
        if (Wide(totalRows) * producerDone <= needed && producerDone < producer->totalRows)
            return WaitProducer;
    }
    if (consumer != nullptr) {
        const uint32_t consumerClaimed = consumer->rowsClaimed.load(std::memory_order_acquire);
        const Wide allowance =
            Wide(consumer->maxRowsInFlight) + consumerClaimed + consumer->lookaheadRows;
        if (Wide(consumer->totalRows) * done > Wide(totalRows) * allowance) return WaitConsumer;
    }
    rowsClaimed.store(r + 1, std::memory_order_release);
    return static_cast<int>(r);
}

unsigned RowOperationBase::completeRow(unsigned row) {
    unsigned advanced = 0;
    uint32_t done = 0;
    {
        std::lock_guard<std::mutex> lock(rowLock);
        done = rowsCompleted.load(std::memory_order_relaxed);
        completionMask |= 1u << (row - done);
        while (completionMask & 1u) {
            completionMask >>= 1;
            ++advanced;
        }
        if (advanced == 0) return 0;
        // The last completion is published only after onAllRowsDone has run: a consumer that
        // waits for every row (a whole-image table) must not start before the table exists.
        if (done + advanced < totalRows) {
            rowsCompleted.store(done + advanced, std::memory_order_release);
            return advanced;
        }
    }
    // Every row is claimed and complete, so no other thread touches the counters now.
    onAllRowsDone();
    rowsCompleted.store(done + advanced, std::memory_order_release);
    return advanced;
}

}  // namespace duolux
