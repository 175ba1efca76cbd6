#include "engine/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/row_pipeline.h"

namespace duolux {

namespace {

struct PoolTask {
    int (*function)(void*) = nullptr;
    void* argument = nullptr;
};

// The threads start when the pool is constructed and are stopped and joined by its destructor,
// before any member they use is destroyed: the shutdown is one step, whatever order the
// runtime runs the library's exit handlers in at unload or process exit.
struct WorkerPool {
    WorkerPool();
    ~WorkerPool();

    std::thread threads[kPoolThreads];
    int startedThreads = 0;  // threads that could be created
    std::mutex poolLock;
    std::condition_variable workReady;
    std::condition_variable allDone;
    int queuedTasks = 0;
    int runningTasks = 0;
    PoolTask taskSlots[kPoolThreads];  // a stack: the last task pushed is taken first
    bool stopping = false;
};

static_assert(kPoolThreads <= static_cast<int>(kWorkerSlots), "a worker slot for each loop");

std::mutex runLock;  // one RowPipeline in the pool at a time
std::atomic<int> gPipelineWorkers{kPoolThreads};
std::atomic<WaitingWork> gWaitingWork{nullptr};

void poolThreadMain(WorkerPool* pool) {
    std::unique_lock<std::mutex> lock(pool->poolLock);
    for (;;) {
        pool->workReady.wait(lock, [pool] { return pool->queuedTasks > 0 || pool->stopping; });
        if (pool->stopping) return;
        const PoolTask task = pool->taskSlots[--pool->queuedTasks];
        ++pool->runningTasks;
        lock.unlock();
        task.function(task.argument);  // workerLoop, which never throws
        lock.lock();
        --pool->runningTasks;
        if (pool->queuedTasks == 0 && pool->runningTasks == 0) pool->allDone.notify_all();
    }
}

int runWorkerLoop(void* pipeline) { return workerLoop(static_cast<RowPipeline*>(pipeline)); }

WorkerPool::WorkerPool() {
    for (std::thread& thread : threads) {
        try {
            thread = std::thread(poolThreadMain, this);
            ++startedThreads;
        } catch (const std::system_error&) {
            // Fewer threads only slow the runs down; with none, runPipeline works alone.
        }
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(poolLock);
        queuedTasks = 0;
        stopping = true;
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
    std::unique_lock<std::mutex> lock(pool.poolLock);
    if (pool.startedThreads == 0 || pool.stopping) {
        // No thread to hand the work to: the caller's thread runs the loop itself. One worker
        // completes any well-formed chain, since a row in flight is always its own.
        lock.unlock();
        pipeline.workers = 1;
        workerLoop(&pipeline);
    } else {
        // Tasks beyond the started threads wait in their slots until a thread is free.
        const int workers = gPipelineWorkers.load();
        pipeline.workers = std::min(workers, pool.startedThreads);
        for (int i = 0; i < workers; ++i)
            pool.taskSlots[pool.queuedTasks++] = PoolTask{runWorkerLoop, &pipeline};
        pool.workReady.notify_all();
        const auto allDone = [&pool] { return pool.queuedTasks == 0 && pool.runningTasks == 0; };
        if (const WaitingWork work = gWaitingWork.load()) {
            bool more = true;
            while (more && !allDone()) {
                lock.unlock();
                more = work();
                lock.lock();
            }
        }
        pool.allDone.wait(lock, allDone);
    }
    // Every worker has returned: nothing touches the operations any more.
    if (pipeline.error) std::rethrow_exception(pipeline.error);
    return 0;
}

}  // namespace duolux
