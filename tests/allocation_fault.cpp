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

// Replaces the global allocation and deallocation functions of the test binary, every
// unaligned form, over malloc and free: a sanitizer runtime that replaces some of them itself
// then never sees memory from one family released by the other.
namespace {

void* allocate(std::size_t size) {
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

void* allocateNoThrow(std::size_t size) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
