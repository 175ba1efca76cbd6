#include "engine/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/row_operation.h"
#include "engine/row_pipeline.h"
#include "engine/poll_wait.h"

namespace duolux {

namespace {

using std::chrono::microseconds;

// A pool thread that finished a run polls for the next one this long before it sleeps: a
// call's runs come back to back, a few hundred microseconds apart at most.
constexpr microseconds kPoolThreadPoll{300};
// The caller polls this long for a short run before it sleeps, and as long for the last rows
// once the first worker has returned.
constexpr microseconds kCallerPoll{30};
constexpr microseconds kLastRowsPoll{300};

// The run handed to one pool thread, on a cache line of its own that only the caller and that
// thread touch.
struct alignas(kCacheLineBytes) Mailbox {
    std::atomic<RowPipeline*> run{nullptr};
};

// The threads start when the pool is constructed and are stopped and joined by its destructor,
// before any member they use is destroyed: the shutdown is one step, whatever order the
// runtime runs the library's exit handlers in at unload or process exit.
//
// A run is handed out without a lock: the caller puts the pipeline into the mailboxes of the
// threads that take part and wakes them only if they sleep. Threads and caller poll briefly
// before they sleep, and each side checks the other's sleeping count after its own write (all
// sequentially consistent), so a wake-up is never lost.
struct WorkerPool {
    WorkerPool();
    ~WorkerPool();

    std::thread threads[kPoolThreads];
    int startedThreads = 0;  // threads that could be created
    Mailbox mailboxes[kPoolThreads];

    std::mutex sleepLock;  // pool threads sleep under it on workReady
    std::condition_variable workReady;
    std::atomic<int> sleepers{0};
    std::atomic<bool> stopping{false};

    // Workers of the current run that have not returned; the caller sleeps on allDone.
    alignas(kCacheLineBytes) std::atomic<int> running{0};
    int runWorkers = 0;  // workers of the current run, written before their mailboxes
    std::atomic<bool> callerSleeps{false};
    std::mutex doneLock;
    std::condition_variable allDone;
};

static_assert(kPoolThreads <= static_cast<int>(kWorkerSlots), "a worker slot for each loop");

std::mutex runLock;  // one RowPipeline in the pool at a time
std::atomic<int> gPipelineWorkers{kPoolThreads};
std::atomic<WaitingWork> gWaitingWork{nullptr};

RowPipeline* awaitRun(WorkerPool& pool, Mailbox& mailbox) {
    RowPipeline* run = nullptr;
    auto arrived = [&] {
        run = mailbox.run.load();
        return run != nullptr || pool.stopping.load();
    };
    if (!pollUntil(arrived, kPoolThreadPoll)) {
        std::unique_lock<std::mutex> lock(pool.sleepLock);
        pool.sleepers.fetch_add(1);
        while (!arrived()) pool.workReady.wait(lock);
        pool.sleepers.fetch_sub(1);
    }
    return pool.stopping.load() ? nullptr : run;
}

void poolThreadMain(WorkerPool* pool, int index) {
    Mailbox& mailbox = pool->mailboxes[index];
    while (RowPipeline* run = awaitRun(*pool, mailbox)) {
        mailbox.run.store(nullptr, std::memory_order_relaxed);
        const int workers = pool->runWorkers;
        workerLoop(run);  // never throws; `run` is not touched after this
        // The first worker back has no row left to claim, so the run is almost over: the
        // caller wakes now, while the last rows finish, and polls for the rest.
        const int left = pool->running.fetch_sub(1) - 1;
        if ((left == 0 || left == workers - 1) && pool->callerSleeps.load()) {
            std::lock_guard<std::mutex> lock(pool->doneLock);
            pool->allDone.notify_one();
        }
    }
}

WorkerPool::WorkerPool() {
    for (int i = 0; i < kPoolThreads; ++i) {
        try {
            threads[startedThreads] = std::thread(poolThreadMain, this, startedThreads);
            ++startedThreads;
        } catch (const std::system_error&) {
            // Fewer threads only slow the runs down; with none, runPipeline works alone.
        }
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(sleepLock);
        stopping.store(true);
        workReady.notify_all();
    }
    for (std::thread& thread : threads)
        if (thread.joinable()) thread.join();
}

// Constructed on first use, which the static object below makes the library's load.
WorkerPool& workerPool() {
    static WorkerPool pool;
    return pool;
}

struct PoolStarter {
    PoolStarter() { workerPool(); }
} gPoolStarter;

// Sleeps until fewer than `atLeast` workers of the run are still out.
void sleepUntilFewer(WorkerPool& pool, int atLeast) {
    std::unique_lock<std::mutex> lock(pool.doneLock);
    pool.callerSleeps.store(true);
    while (pool.running.load() >= atLeast) pool.allDone.wait(lock);
    pool.callerSleeps.store(false);
}

void waitForWorkers(WorkerPool& pool, int workers) {
    auto allBack = [&pool] { return pool.running.load(std::memory_order_acquire) == 0; };
    if (const WaitingWork work = gWaitingWork.load()) {
        bool more = true;
        while (more && !allBack()) more = work();
    }
    if (pollUntil(allBack, kCallerPoll)) return;
    sleepUntilFewer(pool, workers);
    if (pollUntil(allBack, kLastRowsPoll)) return;
    sleepUntilFewer(pool, 1);
}

}  // namespace

void runPipelineHere(RowPipeline& pipeline) {
    pipeline.workers = 1;
    workerLoop(&pipeline);
    if (pipeline.error) std::rethrow_exception(pipeline.error);
}

void setWaitingWork(WaitingWork work) { gWaitingWork.store(work); }

void setPipelineWorkers(int workers) {
    gPipelineWorkers.store(std::min(std::max(workers, 1), kPoolThreads));
}

int runPipeline(RowPipeline& pipeline) {
    WorkerPool& pool = workerPool();
    std::lock_guard<std::mutex> run(runLock);
    if (pool.startedThreads == 0 || pool.stopping.load()) {
        // No thread to hand the work to: the caller's thread runs the loop itself. One worker
        // completes any well-formed chain, since a row in flight is always its own.
        pipeline.workers = 1;
        workerLoop(&pipeline);
    } else {
        const int workers = std::min(gPipelineWorkers.load(), pool.startedThreads);
        pipeline.workers = workers;
        pool.runWorkers = workers;
        pool.running.store(workers);
        for (int i = 0; i < workers; ++i) pool.mailboxes[i].run.store(&pipeline);
        if (pool.sleepers.load() > 0) {
            std::lock_guard<std::mutex> lock(pool.sleepLock);
            pool.workReady.notify_all();
        }
        waitForWorkers(pool, workers);
    }
    // Every worker has returned: nothing touches the operations any more.
    if (pipeline.error) std::rethrow_exception(pipeline.error);
    return 0;
}

}  // namespace duolux
