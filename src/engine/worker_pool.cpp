#include "engine/worker_pool.h"

#include <cstdlib>
#include <system_error>

#include "engine/row_pipeline.h"

namespace duolux {

namespace {

WorkerPool gPool;
std::once_flag gStartOnce;
std::mutex runLock;  // one RowPipeline in the pool at a time

void poolThreadMain(WorkerPool* pool) {
    std::unique_lock<std::mutex> lock(pool->poolLock);
    for (;;) {
        pool->workReady.wait(lock, [pool] { return pool->queuedTasks > 0 || pool->stopping; });
        if (pool->stopping) return;
        const PoolTask task = pool->taskSlots[--pool->queuedTasks];
        ++pool->runningTasks;
        lock.unlock();
        task.function(task.argument);
        lock.lock();
        --pool->runningTasks;
        if (pool->queuedTasks == 0 && pool->runningTasks == 0) pool->allDone.notify_all();
    }
}

int runWorkerLoop(void* pipeline) { return workerLoop(static_cast<RowPipeline*>(pipeline)); }

void stopPoolAtExit() { stopPool(); }

// Starts the pool when the library is loaded.
struct PoolStarter {
    PoolStarter() { startPool(); }
} gPoolStarter;

}  // namespace

WorkerPool& workerPool() { return gPool; }

void startPool() {
    std::call_once(gStartOnce, [] {
        WorkerPool& pool = gPool;
        pool.queuedTasks = 0;
        pool.runningTasks = 0;
        pool.stopping = false;
        for (int i = 0; i < kPoolThreads; ++i) {
            try {
                pool.threads[i] = std::thread(poolThreadMain, &pool);
                ++pool.startedThreads;
            } catch (const std::system_error&) {
                // Fewer threads only slow the runs down; with none, runPipeline works alone.
            }
        }
        std::atexit(stopPoolAtExit);
    });
}

void stopPool() {
    WorkerPool& pool = gPool;
    {
        std::lock_guard<std::mutex> lock(pool.poolLock);
        if (pool.stopping) return;
        pool.queuedTasks = 0;
        pool.stopping = true;
        pool.workReady.notify_all();
    }
    for (std::thread& thread : pool.threads)
        if (thread.joinable()) thread.join();
}

int runPipeline(RowPipeline& pipeline) {
    startPool();
    std::lock_guard<std::mutex> run(runLock);
    WorkerPool& pool = gPool;
    std::unique_lock<std::mutex> lock(pool.poolLock);
    if (pool.startedThreads == 0 || pool.stopping) {
        // No thread to hand the work to: the caller's thread runs the loop itself. One worker
        // completes any well-formed chain, since a row in flight is always its own.
        lock.unlock();
        workerLoop(&pipeline);
        return 0;
    }
    for (int i = 0; i < kPoolThreads; ++i)
        pool.taskSlots[pool.queuedTasks++] = PoolTask{runWorkerLoop, &pipeline};
    pool.workReady.notify_all();
    pool.allDone.wait(lock, [&pool] { return pool.queuedTasks == 0 && pool.runningTasks == 0; });
    return 0;
}

}  // namespace duolux
