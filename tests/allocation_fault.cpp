#include "allocation_fault.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

std::atomic<bool> gArmed{false};
std::atomic<long> gCounted{0};
std::atomic<long> gFailAt{-1};
std::thread::id gArmingThread;

}  // namespace

namespace duolux::test {

void failPoolAllocation(long n) {
    gArmingThread = std::this_thread::get_id();
    gCounted = 0;
    gFailAt = n;
    gArmed = true;
}

long stopFailingAllocations() {
    gArmed = false;
    return gCounted.load();
}

}  // namespace duolux::test

// Replaces the global allocation function of the test binary. The other forms (arrays,
// nothrow) of the standard library reach this one; delete stays the default (free).
void* operator new(std::size_t size) {
    if (gArmed.load(std::memory_order_acquire) && std::this_thread::get_id() != gArmingThread &&
        gCounted.fetch_add(1) == gFailAt.load())
        throw std::bad_alloc();
    if (size == 0) size = 1;
    for (;;) {
        if (void* p = std::malloc(size)) return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}
