#include "memory/plane_allocator.h"

#include <atomic>
#include <cstdint>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace duolux {

namespace {

std::atomic<MappingObserver> gObserver{nullptr};

constexpr size_t kHugePage = size_t(2) << 20;

void report(std::ptrdiff_t bytes) {
    if (MappingObserver observer = gObserver.load(std::memory_order_acquire)) observer(bytes);
}

size_t pageRounded(size_t bytes) {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// An anonymous mapping of `bytes` (a multiple of the page size), nullptr when none is given.
// Mappings of a huge page or more start on a huge-page boundary and ask for huge pages, so that
// filling a plane takes a fault per 2 MiB instead of one per page where the system has them.
void* mapPlane(size_t bytes) {
    if (bytes < kHugePage) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
    const size_t padded = bytes + kHugePage;
    void* p = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    char* base = static_cast<char*>(p);
    const size_t lead = (kHugePage - reinterpret_cast<uintptr_t>(base) % kHugePage) % kHugePage;
    if (lead != 0) munmap(base, lead);
    if (padded - lead > bytes) munmap(base + lead + bytes, padded - lead - bytes);
#ifdef MADV_HUGEPAGE
    madvise(base + lead, bytes, MADV_HUGEPAGE);
#endif
    return base + lead;
}

// Fills in the steps of a dense buffer as OpenCV's own allocator does and returns its size.
size_t denseSize(int dims, const int* sizes, int type, size_t* step) {
    size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
        if (step != nullptr) step[i] = total;
        total *= static_cast<size_t>(sizes[i]);
    }
    return total;
}

class PlaneAllocator : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        size_t total = CV_ELEM_SIZE(type);
        for (int i = 0; i < dims; ++i) total *= static_cast<size_t>(sizes[i]);
        void* mapped = nullptr;
        if (data == nullptr && total >= kOwnMappingBytes) mapped = mapPlane(pageRounded(total));
        if (mapped == nullptr)
            return cv::Mat::getDefaultAllocator()->allocate(dims, sizes, type, data, step, flags,
                                                            usage);
        cv::UMatData* u = new (std::nothrow) cv::UMatData(this);
        if (u == nullptr) {
            munmap(mapped, pageRounded(total));
            return cv::Mat::getDefaultAllocator()->allocate(dims, sizes, type, data, step, flags,
                                                            usage);
        }
        u->size = denseSize(dims, sizes, type, step);
        u->data = u->origdata = static_cast<uchar*>(mapped);
        report(static_cast<std::ptrdiff_t>(u->size));
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override {
        return u != nullptr;
    }

    void deallocate(cv::UMatData* u) const override {
        if (u == nullptr) return;
        report(-static_cast<std::ptrdiff_t>(u->size));
        munmap(u->origdata, pageRounded(u->size));
        delete u;
    }
};

}  // namespace

cv::MatAllocator* planeAllocator() {
    // Never destroyed (and made without allocating): planes released while the process exits
    // still find it.
    alignas(PlaneAllocator) static unsigned char storage[sizeof(PlaneAllocator)];
    static PlaneAllocator* const allocator = new (storage) PlaneAllocator;
    return allocator;
}

void setMappingObserver(MappingObserver observer) {
    gObserver.store(observer, std::memory_order_release);
}

}  // namespace duolux
