// The row-operation protocol and the pipeline runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include <pthread.h>
#include <time.h>

#include "engine/row_operation.h"
#include "engine/row_pipeline.h"
#include "engine/worker_pool.h"

namespace duolux {
namespace {

// Counts how often each row is processed and records the producer progress seen at each row.
class RecordingOp : public RowOperationBase {
public:
    RecordingOp(RowOperationBase* producer, unsigned rows, unsigned inFlight, unsigned lookahead)
        : RowOperationBase(producer, rows, inFlight, lookahead), visits(rows), producerSeen(rows) {}

    void processRow(unsigned row) override {
        ++visits[row];
        if (producer != nullptr) producerSeen[row] = producer->rowsCompleted.load();
        if (slow) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    void onAllRowsDone() override { ++doneCalls; }

    std::vector<std::atomic<int>> visits;
    std::vector<unsigned> producerSeen;
    std::atomic<int> doneCalls{0};
    bool slow = false;
};

TEST(RowOperation, CompletesOutOfOrderRows) {
    RecordingOp op(nullptr, 3, 4, 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(op.claimRow(), i);
    EXPECT_EQ(op.completeRow(2), 0u);
    EXPECT_EQ(op.completionMask(), 1u << 2);
    EXPECT_EQ(op.completeRow(0), 1u);
    EXPECT_EQ(op.rowsCompleted.load(), 1u);
    EXPECT_EQ(op.completionMask(), 1u << 1);
    EXPECT_EQ(op.doneCalls.load(), 0);
    EXPECT_EQ(op.completeRow(1), 2u);
    EXPECT_EQ(op.rowsCompleted.load(), 3u);
    EXPECT_EQ(op.completionMask(), 0u);
    EXPECT_EQ(op.doneCalls.load(), 1);
    EXPECT_EQ(op.claimRow(), AllClaimed);
}

TEST(RowOperation, EmptyOperationIsAllClaimedAndNeverDone) {
    RecordingOp op(nullptr, 0, 8, 0);
    EXPECT_EQ(op.claimRow(), AllClaimed);
    EXPECT_EQ(op.doneCalls.load(), 0);
}

TEST(RowOperation, InFlightLimitHoldsRows) {
    RecordingOp op(nullptr, 10, 2, 0);
    EXPECT_EQ(op.claimRow(), 0);
    EXPECT_EQ(op.claimRow(), 1);
    EXPECT_EQ(op.claimRow(), InFlightLimit);
    op.completeRow(1);
    EXPECT_EQ(op.claimRow(), InFlightLimit);  // row 0 still out
    op.completeRow(0);
    EXPECT_EQ(op.claimRow(), 2);
}

// A band holds exactly the rows that single claims would hand out one after the other, up to
// the size asked for: it ends at the in-flight limit, at the last row the producer's completed
// fraction allows, and at the end of the operation.
TEST(RowOperation, BandsEndWhereSingleClaimsWouldStop) {
    struct Case {
        unsigned producerRows, producerDone, rows, inFlight, lookahead, claimed, maxRows;
    };
    const Case kCases[] = {
        {0, 0, 20, 8, 0, 0, 3},      {0, 0, 20, 8, 0, 0, 16},     {0, 0, 20, 8, 0, 17, 8},
        {100, 9, 50, 32, 1, 0, 32},  {100, 10, 50, 32, 1, 0, 32}, {100, 11, 50, 32, 1, 2, 32},
        {37, 20, 111, 32, 3, 0, 32}, {37, 36, 111, 32, 3, 5, 4},  {37, 37, 111, 32, 3, 5, 32},
        {64, 63, 64, 8, 64, 0, 8},   {64, 64, 64, 8, 64, 0, 8},   {10, 3, 10, 2, 0, 0, 5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "producer " << c.producerDone << "/" << c.producerRows
                                        << ", claimed " << c.claimed << ", up to " << c.maxRows);
        auto build = [&](std::unique_ptr<RecordingOp>& producer, std::unique_ptr<RecordingOp>& op) {
            if (c.producerRows > 0) {
                producer = std::make_unique<RecordingOp>(nullptr, c.producerRows, 32, 0);
                for (unsigned r = 0; r < c.producerDone; ++r) {
                    ASSERT_EQ(producer->claimRow(), int(r));
                    producer->completeRow(r);
                }
            }
            op = std::make_unique<RecordingOp>(producer.get(), c.rows, c.inFlight, c.lookahead);
            for (unsigned r = 0; r < c.claimed; ++r) {
                ASSERT_EQ(op->claimRow(), int(r));
                op->completeRow(r);
            }
        };
        std::unique_ptr<RecordingOp> p1, op1, p2, op2;
        build(p1, op1);
        build(p2, op2);
        unsigned singles = 0;
        int answer = 0;
        while (singles < c.maxRows && (answer = op1->claimRow()) >= 0) ++singles;
        unsigned first = 0;
        const int band = op2->claimRows(c.maxRows, first);
        if (singles == 0) {
            EXPECT_EQ(band, answer);
        } else {
            EXPECT_EQ(band, int(singles));
            EXPECT_EQ(first, c.claimed);
        }
        EXPECT_EQ(op2->rowsClaimed.load(), op1->rowsClaimed.load());
    }
}

// Bands completed out of order: the count advances over every complete band at once.
TEST(RowOperation, BandsCompleteOutOfOrder) {
    RecordingOp op(nullptr, 12, 12, 0);
    unsigned a = 0, b = 0, d = 0;
    ASSERT_EQ(op.claimRows(4, a), 4);
    ASSERT_EQ(op.claimRows(3, b), 3);
    ASSERT_EQ(op.claimRows(8, d), 5);
    EXPECT_EQ(op.completeRows(d, 5), 0u);
    EXPECT_EQ(op.completeRows(b, 3), 0u);
    EXPECT_EQ(op.completionMask(), 0xFFu << 4);
    EXPECT_EQ(op.doneCalls.load(), 0);
    EXPECT_EQ(op.completeRows(a, 4), 12u);
    EXPECT_EQ(op.rowsCompleted.load(), 12u);
    EXPECT_EQ(op.doneCalls.load(), 1);
}

// Threads racing for one operation's rows, bands of any size: every row is handed out once,
// the rows out never exceed the in-flight limit, and the count ends at the last row.
TEST(RowOperation, RacingClaimsHandOutEveryRowOnce) {
    constexpr unsigned kRows = 20000, kInFlight = 8;
    RecordingOp op(nullptr, kRows, kInFlight, 0);
    std::atomic<unsigned> out{0}, worst{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            unsigned first = 0;
            for (;;) {
                const int count = op.claimRows(1 + t % 4, first);
                if (count == AllClaimed) return;
                if (count <= 0) continue;
                const unsigned now = out.fetch_add(unsigned(count)) + unsigned(count);
                unsigned seen = worst.load();
                while (now > seen && !worst.compare_exchange_weak(seen, now)) {
                }
                for (unsigned r = first; r < first + unsigned(count); ++r) op.processRow(r);
                out.fetch_sub(unsigned(count));
                op.completeRows(first, unsigned(count));
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (unsigned r = 0; r < kRows; ++r) ASSERT_EQ(op.visits[r].load(), 1) << r;
    EXPECT_LE(worst.load(), kInFlight);
    EXPECT_EQ(op.rowsCompleted.load(), kRows);
    EXPECT_EQ(op.doneCalls.load(), 1);
}

// Producer of 100 rows, consumer of 50 rows looking one row ahead: the rows are compared as
// fractions of each operation's row count.
TEST(RowOperation, ConsumerWaitsForProducerFraction) {
    RecordingOp producer(nullptr, 100, 32, 0);
    RecordingOp consumer(&producer, 50, 32, 1);
    EXPECT_EQ(producer.consumer, &consumer);
    struct Step {
        unsigned producerDone;
        int expected;  // answer of the consumer's next claim
    };
    // Row 0 needs 50*done > 100*1 (3 rows), row 1 needs 50*done > 100*2 (5 rows).
    const Step steps[] = {{2, WaitProducer}, {3, 0}, {4, WaitProducer}, {5, 1}};
    unsigned done = 0;
    for (const Step& s : steps) {
        while (done < s.producerDone) {
            ASSERT_EQ(producer.claimRow(), int(done));
            producer.completeRow(done++);
        }
        EXPECT_EQ(consumer.claimRow(), s.expected) << "producer rows " << s.producerDone;
    }
}

TEST(RowOperation, LastConsumerRowWaitsForWholeProducer) {
    RecordingOp producer(nullptr, 100, 32, 0);
    RecordingOp consumer(&producer, 50, 50, 1);
    unsigned claimed = 0;
    for (unsigned done = 0; done < 99; ++done) {
        ASSERT_EQ(producer.claimRow(), int(done));
        producer.completeRow(done);
        while (consumer.claimRow() >= 0) ++claimed;
    }
    EXPECT_EQ(claimed, 49u);  // everything but row 49
    ASSERT_EQ(producer.claimRow(), 99);
    producer.completeRow(99);
    EXPECT_EQ(consumer.claimRow(), 49);
}

// An unclaimed consumer (8 in flight, look-ahead 1, 50 rows) lets a 100-row producer run to
// 100 * 9 / 50 = 18 completed rows; the completed-rows test is strict, so row 19 still
// completes when rows run one at a time, and then the producer is held.
TEST(RowOperation, ProducerHeldBackByIdleConsumer) {
    RecordingOp producer(nullptr, 100, 1, 0);
    RecordingOp consumer(&producer, 50, 8, 1);
    unsigned done = 0;
    int answer;
    while ((answer = producer.claimRow()) >= 0) producer.completeRow(unsigned(answer)), ++done;
    EXPECT_EQ(answer, WaitConsumer);
    EXPECT_EQ(done, 19u);
    ASSERT_EQ(consumer.claimRow(), 0);
    EXPECT_GE(producer.claimRow(), 0);  // one consumer row claimed frees the producer
}

// Frames taller than 65536 rows: the row fractions are cross-multiplied past 32 bits. A
// consumer that waits for the whole producer (look-ahead equal to its row count, as a table
// built from the whole image needs) must neither start early nor hold its producer back.
TEST(RowOperation, TallChainsCompareFractionsWithoutWrapping) {
    const unsigned rows = 70000;
    RecordingOp producer(nullptr, rows, 32, 0);
    RecordingOp consumer(&producer, rows, 8, rows);
    for (unsigned done = 0; done < rows; ++done) {
        ASSERT_EQ(consumer.claimRow(), WaitProducer) << "producer rows " << done;
        ASSERT_EQ(producer.claimRow(), int(done)) << "producer rows " << done;
        producer.completeRow(done);
    }
    EXPECT_EQ(consumer.claimRow(), 0);
}

// A producer that builds a whole-image table when its last row completes: a consumer waiting
// for all of its rows must see the finished table, however slow the hook is.
TEST(RowPipelineRun, ConsumerOfAllRowsSeesTheFinishedHook) {
    class TableOp : public RecordingOp {
    public:
        using RecordingOp::RecordingOp;
        void onAllRowsDone() override {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            tableReady = true;
        }
        std::atomic<bool> tableReady{false};
    };
    class TableReader : public RecordingOp {
    public:
        TableReader(TableOp& table, unsigned rows) : RecordingOp(&table, rows, 8, rows), table_(table) {}
        void processRow(unsigned row) override {
            if (!table_.tableReady) ++early;
            RecordingOp::processRow(row);
        }
        std::atomic<int> early{0};

    private:
        TableOp& table_;
    };
    for (int run = 0; run < 5; ++run) {
        TableOp table(nullptr, 12, 8, 0);
        TableReader reader(table, 12);
        RowPipeline pipeline;
        pipeline.append(table);
        pipeline.append(reader);
        runPipeline(pipeline);
        EXPECT_EQ(reader.early.load(), 0);
        EXPECT_EQ(reader.rowsCompleted.load(), 12u);
    }
}

TEST(RowPipelineRun, EmptyPipelineReturns) {
    RowPipeline pipeline;
    EXPECT_EQ(runPipeline(pipeline), 0);
}

TEST(RowPipelineRun, SharedOperationProcessesEveryRowOnce) {
    RecordingOp op(nullptr, 997, 8, 0);
    RowPipeline pipeline;
    pipeline.append(op);
    runPipeline(pipeline);
    for (unsigned r = 0; r < op.totalRows; ++r) ASSERT_EQ(op.visits[r].load(), 1) << r;
    EXPECT_EQ(op.rowsCompleted.load(), op.totalRows);
    EXPECT_EQ(op.doneCalls.load(), 1);
}

// One row in flight: the four workers take the rows strictly one after the other, in order.
TEST(RowPipelineRun, OneRowInFlightRunsRowsInOrder) {
    class SerialOp : public RowOperationBase {
    public:
        SerialOp() : RowOperationBase(nullptr, 200, 1, 0), order(totalRows) {}
        void processRow(unsigned row) override {
            if (active.fetch_add(1) != 0) overlaps.fetch_add(1);
            order[next.fetch_add(1)] = row;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            active.fetch_sub(1);
        }
        std::vector<unsigned> order;
        std::atomic<unsigned> next{0};
        std::atomic<int> active{0}, overlaps{0};
    } op;
    RowPipeline pipeline;
    pipeline.append(op);
    runPipeline(pipeline);
    EXPECT_EQ(op.overlaps.load(), 0);
    ASSERT_EQ(op.next.load(), op.totalRows);
    for (unsigned i = 0; i < op.totalRows; ++i) ASSERT_EQ(op.order[i], i);
}

// Every consumer row must see the producer rows its claim rule promises, whatever the pool's
// interleaving: (r + lookahead) / rows strictly below the producer's completed fraction.
TEST(RowPipelineRun, ChainReadsOnlyCompletedProducerRows) {
    struct Case {
        unsigned producerRows, consumerRows, lookahead;
    };
    const Case cases[] = {{100, 50, 1}, {64, 64, 2}, {37, 111, 3}, {80, 80, 80}};
    for (const Case& c : cases) {
        RecordingOp a(nullptr, c.producerRows, 8, 0);
        RecordingOp b(&a, c.consumerRows, 8, c.lookahead);
        RecordingOp d(&b, c.consumerRows / 2 + 1, 4, 1);
        a.slow = true;
        RowPipeline pipeline;
        pipeline.append(a);
        pipeline.append(b);
        pipeline.append(d);
        runPipeline(pipeline);
        for (RecordingOp* op : {&a, &b, &d}) {
            EXPECT_EQ(op->rowsCompleted.load(), op->totalRows);
            EXPECT_EQ(op->doneCalls.load(), 1);
        }
        for (unsigned r = 0; r < b.totalRows; ++r) {
            const unsigned seen = b.producerSeen[r];
            const bool fractionMet = uint64_t(b.totalRows) * seen >
                                     uint64_t(a.totalRows) * (r + c.lookahead);
            EXPECT_TRUE(fractionMet || seen == a.totalRows)
                << "row " << r << " of " << b.totalRows << " saw " << seen;
        }
        if (c.lookahead == c.consumerRows) {
            for (unsigned r = 0; r < b.totalRows; ++r) EXPECT_EQ(b.producerSeen[r], a.totalRows);
        }
    }
}

// A producer writing rows into a ring that its consumer reads with look-ahead, at in-flight
// limits down to one row. The claim rules keep the producer's newest row below the consumer's
// claimed rows plus its rows in flight, its look-ahead and the producer's own rows in flight,
// and the consumer's oldest row in flight at most its rows in flight below its claimed rows:
// the ring holds just that span, so a producer band that ran further would overwrite a row the
// consumer still reads.
TEST(RowPipelineRun, TightRingsNeverOverrun) {
    struct Case {
        unsigned producerInFlight, consumerInFlight, lookahead;
    };
    const Case kCases[] = {{8, 1, 0}, {1, 1, 1}, {8, 8, 2}, {32, 2, 5}, {2, 1, 0}, {32, 32, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "in flight " << c.producerInFlight << " / "
                                        << c.consumerInFlight << ", look-ahead " << c.lookahead);
        const unsigned ring = 2 * c.consumerInFlight + c.lookahead + c.producerInFlight;
        const unsigned rows = 3000;
        std::vector<std::atomic<unsigned>> slots(ring);
        class Writer : public RowOperationBase {
        public:
            Writer(unsigned rows, unsigned inFlight, std::vector<std::atomic<unsigned>>& slots)
                : RowOperationBase(nullptr, rows, inFlight, 0), slots_(slots) {}
            void processRow(unsigned row) override { slots_[row % slots_.size()] = row; }

        private:
            std::vector<std::atomic<unsigned>>& slots_;
        } writer(rows, c.producerInFlight, slots);
        class Reader : public RowOperationBase {
        public:
            Reader(Writer& w, unsigned inFlight, unsigned lookahead,
                   std::vector<std::atomic<unsigned>>& slots)
                : RowOperationBase(&w, w.totalRows, inFlight, lookahead), slots_(slots) {}
            void processRow(unsigned row) override {
                for (unsigned r = row; r <= row + lookaheadRows && r < totalRows; ++r)
                    if (slots_[r % slots_.size()].load() != r) ++overruns;
                if (row % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(5));
                for (unsigned r = row; r <= row + lookaheadRows && r < totalRows; ++r)
                    if (slots_[r % slots_.size()].load() != r) ++overruns;
            }
            std::atomic<int> overruns{0};

        private:
            std::vector<std::atomic<unsigned>>& slots_;
        } reader(writer, c.consumerInFlight, c.lookahead, slots);
        RowPipeline pipeline;
        pipeline.append(writer);
        pipeline.append(reader);
        runPipeline(pipeline);
        EXPECT_EQ(reader.overruns.load(), 0);
        EXPECT_EQ(reader.rowsCompleted.load(), rows);
    }
}

// Two chains in one pipeline, each starting at an operation without a producer, the first a
// single slow unit placed before the other: every operation runs to its end, and the slow unit
// overlaps the other chain instead of holding it up.
TEST(RowPipelineRun, IndependentChainsRunSideBySide) {
    class SlowUnit : public RecordingOp {
    public:
        SlowUnit() : RecordingOp(nullptr, 1, 1, 0) {}
        void processRow(unsigned row) override {
            RecordingOp::processRow(row);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            otherRowsMeanwhile = otherDone->load();
        }
        const std::atomic<uint32_t>* otherDone = nullptr;
        unsigned otherRowsMeanwhile = 0;
    } slow;
    RecordingOp a(nullptr, 400, 8, 0);
    RecordingOp b(&a, 200, 8, 1);
    RecordingOp tail(&slow, 3, 1, 3);  // waits for the slow unit
    slow.otherDone = &b.rowsCompleted;
    RowPipeline pipeline;
    pipeline.append(slow);
    pipeline.append(tail);
    pipeline.append(a);
    pipeline.append(b);
    runPipeline(pipeline);
    for (RecordingOp* op : {static_cast<RecordingOp*>(&slow), &tail, &a, &b}) {
        EXPECT_EQ(op->rowsCompleted.load(), op->totalRows);
        EXPECT_EQ(op->doneCalls.load(), 1);
    }
    EXPECT_GT(slow.otherRowsMeanwhile, 0u);
}

// Claims of one row: a first row that waits for all the others to complete can only see them
// done if its worker did not take the next rows with it in a band (with eight rows in flight,
// four workers would take two at a time).
TEST(RowPipelineRun, ClaimsOfOneRowLeaveTheNextRowsToOtherWorkers) {
    class FirstRowWaitsOp : public RecordingOp {
    public:
        FirstRowWaitsOp() : RecordingOp(nullptr, 8, 8, 0) { maxRowsPerClaim = 1; }
        void processRow(unsigned row) override {
            if (row == 0) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (othersDone.load() < totalRows - 1 &&
                       std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                sawOthersDone = othersDone.load() == totalRows - 1;
            } else {
                ++othersDone;
            }
            RecordingOp::processRow(row);
        }
        std::atomic<unsigned> othersDone{0};
        bool sawOthersDone = false;
    } op;
    RowPipeline pipeline;
    pipeline.append(op);
    EXPECT_EQ(runPipeline(pipeline), 0);
    EXPECT_TRUE(op.sawOthersDone);
    EXPECT_EQ(op.rowsCompleted.load(), op.totalRows);
    for (const std::atomic<int>& v : op.visits) EXPECT_EQ(v.load(), 1);
}

TEST(RowPipelineRun, ConcurrentRunsEachFinishTheirOwnPipeline) {
    constexpr int kCallers = 3;
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int t = 0; t < kCallers; ++t) {
        callers.emplace_back([&failures, t] {
            for (int run = 0; run < 5; ++run) {
                RecordingOp a(nullptr, 200 + 10 * t, 8, 0);
                RecordingOp b(&a, 100, 8, 1);
                RowPipeline pipeline;
                pipeline.append(a);
                pipeline.append(b);
                runPipeline(pipeline);
                if (a.rowsCompleted.load() != a.totalRows || b.rowsCompleted.load() != b.totalRows ||
                    b.doneCalls.load() != 1)
                    ++failures;
            }
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(failures.load(), 0);
}

// Without pool threads the caller's thread runs the loop alone: one worker must finish any
// well-formed chain, back-pressure included, without ever sleeping.
TEST(RowPipelineRun, OneWorkerAloneFinishesAChain) {
    RecordingOp a(nullptr, 300, 8, 0);
    RecordingOp b(&a, 150, 8, 1);
    RecordingOp c(&b, 150, 2, 150);
    RowPipeline pipeline;
    pipeline.append(a);
    pipeline.append(b);
    pipeline.append(c);
    EXPECT_EQ(workerLoop(&pipeline), 0);
    EXPECT_TRUE(pipeline.finished);
    EXPECT_EQ(pipeline.waiters, 0);
    for (RecordingOp* op : {&a, &b, &c}) EXPECT_EQ(op->rowsCompleted.load(), op->totalRows);
}

// Every row waits until all pool threads are inside a row at once: the run can only finish
// when kPoolThreads distinct threads, none of them the caller's, take rows together, each in a
// worker slot of its own. A second run shows that the pool is idle and ready afterwards.
TEST(WorkerPoolState, AllPoolThreadsTakeRowsAndIdleAfterARun) {
    class GatherOp : public RowOperationBase {
    public:
        GatherOp() : RowOperationBase(nullptr, kPoolThreads, kPoolThreads, 0) {}
        void processRow(unsigned) override {
            std::unique_lock<std::mutex> lock(m);
            ids.push_back(std::this_thread::get_id());
            slots.push_back(workerSlot());
            ++inside;
            gathered.notify_all();
            met = gathered.wait_for(lock, std::chrono::seconds(20),
                                    [this] { return inside == kPoolThreads; }) && met;
        }
        std::mutex m;
        std::condition_variable gathered;
        std::vector<std::thread::id> ids;
        std::vector<unsigned> slots;
        int inside = 0;
        bool met = true;
    };
    for (int run = 0; run < 2; ++run) {
        GatherOp op;
        RowPipeline pipeline;
        pipeline.append(op);
        EXPECT_EQ(runPipeline(pipeline), 0);
        EXPECT_TRUE(op.met) << "run " << run;
        std::sort(op.ids.begin(), op.ids.end());
        EXPECT_EQ(std::unique(op.ids.begin(), op.ids.end()) - op.ids.begin(), kPoolThreads);
        EXPECT_EQ(std::count(op.ids.begin(), op.ids.end(), std::this_thread::get_id()), 0);
        std::sort(op.slots.begin(), op.slots.end());
        EXPECT_EQ(op.slots, (std::vector<unsigned>{0, 1, 2, 3})) << "run " << run;
    }
}

// The waiting work: the caller of runPipeline does its steps while the pool runs (the rows
// wait for a step to have run, so the run can only finish if one runs meanwhile, on the
// caller's thread), stops calling it once it reports nothing left, and the run still ends
// with every row done.
std::atomic<int> gWaitingSteps{0};
std::atomic<bool> gStepOffCaller{false};
std::thread::id gCallerId;

bool countedStep() {
    if (std::this_thread::get_id() != gCallerId) gStepOffCaller = true;
    return ++gWaitingSteps < 3;
}

TEST(WorkerPoolState, TheCallerDoesTheWaitingWorkWhileThePoolRuns) {
    class WaitForStepOp : public RecordingOp {
    public:
        WaitForStepOp() : RecordingOp(nullptr, 64, 8, 0) {}
        void processRow(unsigned row) override {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (gWaitingSteps.load() == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            RecordingOp::processRow(row);
        }
    };
    gCallerId = std::this_thread::get_id();
    gWaitingSteps = 0;
    setWaitingWork(countedStep);
    WaitForStepOp op;
    RowPipeline pipeline;
    pipeline.append(op);
    EXPECT_EQ(runPipeline(pipeline), 0);
    setWaitingWork(nullptr);
    EXPECT_GE(gWaitingSteps.load(), 1);
    EXPECT_LE(gWaitingSteps.load(), 3);
    EXPECT_FALSE(gStepOffCaller.load());
    EXPECT_EQ(op.rowsCompleted.load(), op.totalRows);
    for (const std::atomic<int>& v : op.visits) EXPECT_EQ(v.load(), 1);

    // Without waiting work a run neither calls the old one nor waits for it.
    gWaitingSteps = 0;
    RecordingOp plain(nullptr, 64, 8, 0);
    RowPipeline again;
    again.append(plain);
    EXPECT_EQ(runPipeline(again), 0);
    EXPECT_EQ(gWaitingSteps.load(), 0);
}

// Worker slots: with many rows in flight, no two rows ever run at once under one slot, and
// every slot is below kWorkerSlots and belongs to one thread for the run (the four threads
// inside rows at once in WorkerPoolState hold four different slots). A run on the calling
// thread inside a row has slot 0 and leaves the row's own slot as it was. Operations added
// through appendAll take the slots of the run they are added to.
TEST(WorkerSlots, NoTwoRowsRunAtOnceUnderOneSlot) {
    class SlotOp : public RowOperationBase {
    public:
        SlotOp() : RowOperationBase(nullptr, 2000, 32, 0) {}
        void processRow(unsigned row) override {
            const unsigned slot = workerSlot();
            if (slot >= kWorkerSlots) {
                ++faults;
                return;
            }
            if (busy[slot].exchange(true)) ++faults;
            {
                std::lock_guard<std::mutex> lock(m);
                auto [at, added] = owners.emplace(slot, std::this_thread::get_id());
                if (!added && at->second != std::this_thread::get_id()) ++faults;
            }
            if (row % 97 == 0) {
                struct NestedSlot : RowOperationBase {
                    NestedSlot() : RowOperationBase(nullptr, 5, 2, 0) {}
                    void processRow(unsigned) override { seen |= workerSlot() != 0; }
                    bool seen = false;
                } nested;
                RowPipeline here;
                here.append(nested);
                runPipelineHere(here);
                if (nested.seen || workerSlot() != slot) ++faults;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(row % 5 == 0 ? 30 : 2));
            busy[slot].store(false);
        }
        std::atomic<bool> busy[kWorkerSlots] = {};
        std::atomic<int> faults{0};
        std::mutex m;
        std::map<unsigned, std::thread::id> owners;
    };
    for (const bool throughAppendAll : {false, true}) {
        SlotOp op;
        RowPipeline pipeline, part;
        if (throughAppendAll) {
            part.append(op);
            pipeline.appendAll(part);  // the run's slots, not those of the part never run
        } else {
            pipeline.append(op);
        }
        runPipeline(pipeline);
        EXPECT_EQ(op.faults.load(), 0) << "through appendAll " << throughAppendAll;
        EXPECT_GE(op.owners.size(), 1u);
        EXPECT_EQ(op.workerSlot(), 0u);  // the caller's thread, which ran no loop of the run
    }
}

struct RowFault : std::runtime_error {
    explicit RowFault(unsigned row) : std::runtime_error("row fault"), row(row) {}
    unsigned row;
};

// Throws on chosen rows (or in onAllRowsDone) and records which thread the fault ran on.
class FaultyOp : public RecordingOp {
public:
    FaultyOp(RowOperationBase* producer, unsigned rows, unsigned inFlight, unsigned lookahead,
             std::vector<unsigned> faultRows, bool faultWhenDone = false)
        : RecordingOp(producer, rows, inFlight, lookahead),
          faultRows_(std::move(faultRows)),
          faultWhenDone_(faultWhenDone) {}
    void processRow(unsigned row) override {
        RecordingOp::processRow(row);
        if (std::find(faultRows_.begin(), faultRows_.end(), row) == faultRows_.end()) return;
        {
            std::lock_guard<std::mutex> lock(faultLock);
            faultThread = std::this_thread::get_id();
        }
        throw RowFault(row);
    }
    void onAllRowsDone() override {
        RecordingOp::onAllRowsDone();
        if (faultWhenDone_) throw std::bad_alloc();
    }
    std::mutex faultLock;
    std::thread::id faultThread;  // the last thread that faulted

private:
    std::vector<unsigned> faultRows_;
    bool faultWhenDone_;
};

// Ends the test process if a run does not return in time, so that a hang fails the test
// instead of stalling the suite.
class Watchdog {
public:
    explicit Watchdog(const char* what) : what_(what), thread_([this] { watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(m_);
        if (!cv_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) {
            std::fprintf(stderr, "hung: %s\n", what_);
            std::_Exit(3);
        }
    }
    const char* what_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// A fault on one row of a chain with tight dependencies: the consumer of the failing
// operation waits for its rows (look-ahead), the failing operation holds one row at a time, and
// its producer is held back by it. The run must return with the fault on the caller's thread,
// the fault must have run on a pool thread, nothing may run after the fault, and the pool must
// finish a normal run afterwards.
TEST(RowPipelineFailure, FaultOnAPoolThreadEndsTheRunAndThePoolStaysUsable) {
    struct Case {
        unsigned faultRow;
        unsigned inFlight;    // of the failing operation
        unsigned lookahead;   // of its consumer
    };
    const Case cases[] = {{0, 1, 1}, {17, 1, 1}, {17, 8, 3}, {99, 1, 100}, {63, 2, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fault row " << c.faultRow << ", in flight "
                                        << c.inFlight << ", look-ahead " << c.lookahead);
        RecordingOp a(nullptr, 200, 8, 0);
        FaultyOp b(&a, 100, c.inFlight, 1, {c.faultRow});
        RecordingOp d(&b, 100, 1, c.lookahead);
        a.slow = true;
        RowPipeline pipeline;
        pipeline.append(a);
        pipeline.append(b);
        pipeline.append(d);
        {
            Watchdog watchdog("failing run");
            try {
                runPipeline(pipeline);
                ADD_FAILURE() << "the fault did not reach the caller";
            } catch (const RowFault& fault) {
                EXPECT_EQ(fault.row, c.faultRow);
            }
        }
        EXPECT_TRUE(pipeline.failed.load());
        EXPECT_NE(b.faultThread, std::thread::id());
        EXPECT_NE(b.faultThread, std::this_thread::get_id());
        EXPECT_LT(b.rowsCompleted.load(), b.totalRows);
        // The consumer never ran a row that needs the failed one.
        for (unsigned r = 0; r < d.totalRows; ++r) {
            if (r + c.lookahead >= c.faultRow) {
                ASSERT_EQ(d.visits[r].load(), 0) << "row " << r;
            }
        }
        for (RecordingOp* op : {&a, static_cast<RecordingOp*>(&b), &d})
            for (unsigned r = 0; r < op->totalRows; ++r) ASSERT_LE(op->visits[r].load(), 1);
        EXPECT_EQ(b.doneCalls.load(), 0);
        EXPECT_EQ(d.doneCalls.load(), 0);

        RecordingOp after(nullptr, 300, 8, 0);
        RowPipeline next;
        next.append(after);
        Watchdog watchdog("run after a failed run");
        EXPECT_EQ(runPipeline(next), 0);
        EXPECT_EQ(after.rowsCompleted.load(), after.totalRows);
    }
}

// Faults on many rows at once, and a fault in the hook of the last row: the caller gets exactly
// one of them and every worker still returns.
TEST(RowPipelineFailure, ManyFaultsAndFaultsInTheHookReturnOneError) {
    {
        RecordingOp a(nullptr, 64, 8, 0);
        std::vector<unsigned> rows(64);
        for (unsigned r = 0; r < 64; ++r) rows[r] = r;
        FaultyOp b(&a, 64, 8, 1, rows);
        RowPipeline pipeline;
        pipeline.append(a);
        pipeline.append(b);
        Watchdog watchdog("run with faults on every row");
        EXPECT_THROW(runPipeline(pipeline), RowFault);
        int visited = 0;
        for (unsigned r = 0; r < b.totalRows; ++r) visited += b.visits[r].load();
        EXPECT_GE(visited, 1);
        EXPECT_LE(visited, kPoolThreads);  // each worker stops after its own fault
    }
    {
        FaultyOp a(nullptr, 40, 8, 0, {}, /*faultWhenDone=*/true);
        RecordingOp b(&a, 40, 8, 40);  // waits for the whole producer, hook included
        RowPipeline pipeline;
        pipeline.append(a);
        pipeline.append(b);
        Watchdog watchdog("run with a fault in the hook");
        EXPECT_THROW(runPipeline(pipeline), std::bad_alloc);
        EXPECT_EQ(a.doneCalls.load(), 1);
        for (unsigned r = 0; r < b.totalRows; ++r) ASSERT_EQ(b.visits[r].load(), 0);
    }
}

// The caller's thread runs the loop itself when the pool has no thread: the loop returns, the
// pipeline holds the error, and the other operations are left where they were.
TEST(RowPipelineFailure, LoopAloneReturnsWithTheErrorRecorded) {
    RecordingOp a(nullptr, 120, 8, 0);
    FaultyOp b(&a, 60, 1, 1, {30});
    RecordingOp d(&b, 60, 2, 60);
    RowPipeline pipeline;
    pipeline.append(a);
    pipeline.append(b);
    pipeline.append(d);
    EXPECT_EQ(workerLoop(&pipeline), 0);
    EXPECT_TRUE(pipeline.failed.load());
    EXPECT_FALSE(pipeline.finished);
    ASSERT_TRUE(pipeline.error);
    EXPECT_THROW(std::rethrow_exception(pipeline.error), RowFault);
    EXPECT_EQ(b.rowsCompleted.load(), 30u);
    EXPECT_EQ(d.rowsClaimed.load(), 0u);
}

// Runs back to back, some rows quick and some slow, a few to several hundred microseconds
// apart, on 1 to 4 workers: the pool threads and the caller meet each other polling, going to
// sleep and asleep. A lost wake-up hangs a run (the watchdog ends the test); every run must
// process each of its rows once, in a chain with one row in flight and back-pressure.
TEST(WorkerPoolState, BackToBackRunsNeverLoseAWakeUp) {
    Watchdog watchdog("back-to-back runs");
    int faults = 0;
    for (unsigned i = 0; i < 1200; ++i) {
        setPipelineWorkers(1 + int(i % 4));
        RecordingOp a(nullptr, 12, 8, 0);
        RecordingOp b(&a, 12, 1, 2);
        a.slow = i % 3 == 0;
        RowPipeline pipeline;
        pipeline.append(a);
        pipeline.append(b);
        runPipeline(pipeline);
        for (RecordingOp* op : {&a, &b})
            for (unsigned r = 0; r < op->totalRows; ++r) faults += op->visits[r].load() != 1;
        if (i % 5 != 0) std::this_thread::sleep_for(std::chrono::microseconds((i * 37) % 600));
    }
    setPipelineWorkers(kPoolThreads);
    EXPECT_EQ(faults, 0);
}

// The CPU time a thread has used, by its clock.
double cpuMilliseconds(clockid_t clock) {
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return -1.0;
    return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

// A host's calls may come seconds apart and last long: no thread of the library may keep a
// core busy meanwhile. The pool threads poll for the next run only briefly, then sleep, and the
// caller sleeps while a long row runs. Each pool thread's CPU clock is taken inside a row.
TEST(WorkerPoolState, ThreadsSleepBetweenRunsAndCallerSleepsDuringOne) {
    class ClockOp : public RowOperationBase {
    public:
        ClockOp() : RowOperationBase(nullptr, kPoolThreads, kPoolThreads, 0) {}
        void processRow(unsigned) override {
            clockid_t clock{};
            if (pthread_getcpuclockid(pthread_self(), &clock) != 0) return;
            std::unique_lock<std::mutex> lock(m);
            clocks.push_back(clock);
            gathered.notify_all();
            gathered.wait_for(lock, std::chrono::seconds(20),
                              [this] { return clocks.size() == size_t(kPoolThreads); });
        }
        std::mutex m;
        std::condition_variable gathered;
        std::vector<clockid_t> clocks;
    } clocks;
    RowPipeline gather;
    gather.append(clocks);
    runPipeline(gather);
    ASSERT_EQ(clocks.clocks.size(), size_t(kPoolThreads));
    auto used = [&] {
        std::vector<double> ms;
        for (clockid_t clock : clocks.clocks) ms.push_back(cpuMilliseconds(clock));
        return ms;
    };

    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // polls long over
    const std::vector<double> before = used();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::vector<double> after = used();
    for (size_t t = 0; t < after.size(); ++t)
        EXPECT_LT(after[t] - before[t], 10.0) << "pool thread " << t << " while no run came";

    class LongRow : public RowOperationBase {
    public:
        LongRow() : RowOperationBase(nullptr, 1, 1, 0) {}
        void processRow(unsigned) override {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    } sleeper;
    RowPipeline run;
    run.append(sleeper);
    const double callerBefore = cpuMilliseconds(CLOCK_THREAD_CPUTIME_ID);
    const std::vector<double> poolBefore = used();
    runPipeline(run);
    const std::vector<double> poolAfter = used();
    EXPECT_LT(cpuMilliseconds(CLOCK_THREAD_CPUTIME_ID) - callerBefore, 20.0)
        << "caller during a run of 200 ms";
    double pool = 0.0;
    for (size_t t = 0; t < poolAfter.size(); ++t) pool += poolAfter[t] - poolBefore[t];
    EXPECT_LT(pool, 30.0) << "pool threads during a run of one sleeping row";
}


}  // namespace
}  // namespace duolux
