// The library's pool of four worker threads, started at load and stopped at unload.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace duolux {

constexpr int kPoolThreads = 4;

struct PoolTask {
    int (*function)(void*) = nullptr;
    void* argument = nullptr;
};

struct WorkerPool {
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

WorkerPool& workerPool();

// Idempotent: only the first call starts the threads and registers stopPool for unload.
void startPool();
void stopPool();

}  // namespace duolux
