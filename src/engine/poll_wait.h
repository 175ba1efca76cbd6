// Bounded polling. A thread woken from a sleep starts tens of microseconds later (on a virtual
// machine often a hundred), longer than most waits between the runs of one call: the engine
// polls for a short, fixed time before it sleeps, and never longer, so that no thread keeps a
// core busy while the library is idle.
#pragma once

#include <chrono>
#include <thread>

namespace duolux {

// Polls `ready` until it returns true or `limit` has passed; returns its last answer. Between
// polls the thread yields its core: on an idle machine that returns at once, on a busy one the
// threads that are ready to run go first.
template <class Ready>
bool pollUntil(Ready&& ready, std::chrono::microseconds limit) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        if (ready()) return true;
        std::this_thread::yield();
        if (Clock::now() >= deadline) return ready();
    }
}

}  // namespace duolux
