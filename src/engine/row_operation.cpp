#include "engine/row_operation.h"

#include <pthread.h>

#include <algorithm>

namespace duolux {

namespace {

using Wide = uint64_t;

// Raises `counter` to at least `value`: completions that advance it may publish out of order.
void publishAtLeast(std::atomic<uint32_t>& counter, uint32_t value) {
    uint32_t seen = counter.load(std::memory_order_relaxed);
    while (seen < value && !counter.compare_exchange_weak(seen, value, std::memory_order_release,
                                                          std::memory_order_relaxed)) {
    }
}

unsigned trailingOnes(Wide v) {
    unsigned n = 0;
    while (v & 1u) v >>= 1, ++n;
    return n;
}

}  // namespace

namespace {

uintptr_t callingThread() {
    static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "a thread handle fits a word");
    return static_cast<uintptr_t>(pthread_self());  // never 0
}

}  // namespace

void WorkerSlots::enter() {
    const unsigned slot = taken_.fetch_add(1);
    if (slot < kWorkerSlots) owners_[slot].store(callingThread(), std::memory_order_release);
}

unsigned WorkerSlots::ofCallingThread() const {
    const uintptr_t self = callingThread();
    for (unsigned slot = 0; slot < kWorkerSlots; ++slot)
        if (owners_[slot].load(std::memory_order_acquire) == self) return slot;
    return 0;
}

RowOperationBase::RowOperationBase(RowOperationBase* producer_, unsigned totalRows_,
                                   unsigned maxRowsInFlight_, unsigned lookaheadRows_)
    : totalRows(totalRows_),
      maxRowsInFlight(maxRowsInFlight_),
      producer(producer_),
      lookaheadRows(lookaheadRows_) {
    if (producer != nullptr) producer->consumer = this;
}

RowOperationBase::~RowOperationBase() = default;

int RowOperationBase::claimRows(unsigned maxRows, unsigned& first) {
    // Producer and consumer may have other row counts: their rows are compared as fractions,
    // cross-multiplied in 64 bits. Row counts are 32-bit, but their products pass 2^32 from
    // about 65536 rows on (a look-ahead of a whole image doubles the factor), and a wrapped
    // product would let a consumer start early or hold its producer back for good.
    uint32_t r = rowsClaimed.load(std::memory_order_acquire);
    for (;;) {
        if (r >= totalRows) return AllClaimed;
        const uint32_t done = rowsCompleted.load(std::memory_order_acquire);
        Wide end = std::min<Wide>(totalRows, Wide(done) + maxRowsInFlight);
        if (r >= end) return InFlightLimit;
        if (producer != nullptr) {
            const uint32_t producerDone = producer->rowsCompleted.load(std::memory_order_acquire);
            if (producerDone < producer->totalRows) {
                // Row x may start once totalRows * producerDone > producer rows * (x +
                // lookahead): x + lookahead at most (totalRows * producerDone - 1) / rows.
                const Wide share = Wide(totalRows) * producerDone;
                if (share == 0) return WaitProducer;
                const Wide reach = (share - 1) / producer->totalRows;
                if (reach < Wide(r) + lookaheadRows) return WaitProducer;
                end = std::min<Wide>(end, reach - lookaheadRows + 1);
            }
        }
        if (consumer != nullptr) {
            const uint32_t consumerClaimed = consumer->rowsClaimed.load(std::memory_order_acquire);
            const Wide allowance =
                Wide(consumer->maxRowsInFlight) + consumerClaimed + consumer->lookaheadRows;
            if (Wide(consumer->totalRows) * done > Wide(totalRows) * allowance) return WaitConsumer;
        }
        const uint32_t count =
            static_cast<uint32_t>(std::min<Wide>(end - r, std::max(maxRows, 1u)));
        if (rowsClaimed.compare_exchange_weak(r, r + count, std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
            first = r;
            return static_cast<int>(count);
        }
    }
}

int RowOperationBase::claimRow() {
    unsigned first = 0;
    const int answer = claimRows(1, first);
    return answer > 0 ? static_cast<int>(first) : answer;
}

uint32_t RowOperationBase::completionMask() const {
    return static_cast<uint32_t>(progress_.load(std::memory_order_acquire));
}

unsigned RowOperationBase::completeRows(unsigned first, unsigned count) {
    // Rows in flight lie below the completed count plus maxRowsInFlight (at most 32), so the
    // band's bits fit the low half.
    const Wide band = ((Wide(1) << count) - 1u);
    Wide old = progress_.load(std::memory_order_acquire);
    Wide next;
    uint32_t done, now;
    do {
        done = static_cast<uint32_t>(old >> 32);
        Wide mask = (old & 0xFFFFFFFFu) | (band << (first - done));
        const unsigned advanced = trailingOnes(mask);
        mask = advanced >= 64 ? 0 : mask >> advanced;
        now = done + advanced;
        next = (Wide(now) << 32) | mask;
    } while (!progress_.compare_exchange_weak(old, next, std::memory_order_acq_rel,
                                              std::memory_order_acquire));
    const unsigned advanced = now - done;
    if (advanced == 0) return 0;
    // The last completion is published only after onAllRowsDone has run: a consumer that
    // waits for every row (a whole-image table) must not start before the table exists.
    if (now < totalRows) {
        publishAtLeast(rowsCompleted, now);
        return advanced;
    }
    // Every row is claimed and complete, so no other thread processes a row of this operation.
    onAllRowsDone();
    publishAtLeast(rowsCompleted, now);
    return advanced;
}

}  // namespace duolux
