#include "memory/plane_allocator.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace duolux {

namespace {

std::atomic<MappingObserver> gObserver{nullptr};

constexpr size_t kHugePage = size_t(2) << 20;
// Blocks inside a shared huge page start on this boundary, as OpenCV's own buffers do.
constexpr size_t kBlockAlignment = 64;

void report(std::ptrdiff_t bytes) {
    if (MappingObserver observer = gObserver.load(std::memory_order_acquire)) observer(bytes);
}

size_t hugeRounded(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

size_t blockRounded(size_t bytes) {
    return (bytes + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
}

// An anonymous mapping of `bytes` (a multiple of the huge page size) on a huge-page boundary,
// asking for huge pages: filling it takes a fault per 2 MiB instead of one per page where the
// system has them, and giving it back does not cost a fault for every page of the next call.
// nullptr when the system gives none.
void* mapHugePages(size_t bytes) {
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

// One huge page shared by blocks smaller than it, handed out one after the other; the page
// goes back to the system when its last block is released. Its header sits at its start.
struct SharedPage {
    size_t used;  // bytes handed out, the header included
    int live;     // blocks not yet released
};

constexpr size_t kHeaderBytes = (sizeof(SharedPage) + kBlockAlignment - 1) / kBlockAlignment *
                                kBlockAlignment;

// Mappings of whole huge pages released while a call runs, kept for the call's later planes:
// a reused page is already resident, so it costs neither faults nor the kernel's zeroing of
// fresh pages. Mapped and cached bytes together never exceed the most that was mapped at once
// since the first call began, so the cache does not raise the resident high mark, and
// everything in it goes back to the system when the last call returns.
class MappingCache {
public:
    // A mapping of `bytes` (whole huge pages): the head of the smallest cached mapping large
    // enough, its tail kept for later; else a fresh one into which the cached pages are moved,
    // so that only what the cache lacks is faulted in. nullptr when the system gives none.
    void* take(size_t bytes) {
        int best = -1;
        for (int i = 0; i < count_; ++i)
            if (entries_[i].bytes >= bytes && (best < 0 || entries_[i].bytes < entries_[best].bytes))
                best = i;
        if (best >= 0) {
            mapped_ += bytes;
            return takeHead(best, bytes);
        }
        char* fresh = static_cast<char*>(mapHugePages(bytes));
        if (fresh == nullptr && count_ > 0) {  // the system may be short of address space
            releaseAll();
            fresh = static_cast<char*>(mapHugePages(bytes));
        }
        if (fresh == nullptr) return nullptr;
        // No cached mapping is large enough: cached pages are moved, page tables and all, over
        // the fresh one from its start, so only what the cache lacks is faulted in. They move
        // between huge-page boundaries, whole huge pages, so no data is copied. A cached
        // mapping that cannot be moved goes back to the system instead: the cache never holds
        // more than the most that was mapped at once.
        size_t filled = 0;
        for (int i = count_ - 1; i >= 0 && filled < bytes; --i) {
            Entry& entry = entries_[i];
            const size_t part = std::min(entry.bytes, bytes - filled);
            const void* moved = mremap(entry.base, part, part, MREMAP_MAYMOVE | MREMAP_FIXED,
                                       fresh + filled);
            if (moved == MAP_FAILED) {
                munmap(entry.base, entry.bytes);
                remove(i);
                continue;
            }
            filled += part;
            takeHead(i, part);
        }
        mapped_ += bytes;
        peak_ = std::max(peak_, mapped_);
        return fresh;
    }

    // Gives back a mapping from take(): kept while a call runs and there is room, else
    // returned to the system.
    void give(void* base, size_t bytes) {
        mapped_ -= bytes;
        if (calls_ > 0 && count_ < kEntries) {
            keep(base, bytes, bytes);
        } else {
            munmap(base, bytes);
        }
    }

    // A call of `frame` begins. When no other call runs and the last call was of the same
    // frame, the pages it had mapped at most are mapped at once and kept for this call's
    // planes; populate() faults them in while the workers run, off the stages' path.
    void beginCall(uint64_t frame) {
        if (calls_++ > 0) return;
        peak_ = mapped_;
        if (frame == 0 || frame != lastFrame_ || lastPeak_ <= mapped_ || count_ >= kEntries)
            return;
        const size_t reserve = lastPeak_ - mapped_;
        if (void* base = mapHugePages(reserve)) {
            keep(base, reserve, 0);
            peak_ = lastPeak_;
        }
    }

    void endCall(uint64_t frame) {
        if (--calls_ > 0) return;
        lastFrame_ = frame;
        lastPeak_ = peak_;
        releaseAll();
    }

    // Faults in the next huge page of the cached pages not yet resident, writing zeros over
    // zeros; false once every cached page is resident. The pages belong to no plane while
    // they are cached, and the caller holds the allocator's lock.
    bool populate() {
        for (int i = 0; i < count_; ++i) {
            Entry& entry = entries_[i];
            if (entry.resident >= entry.bytes) continue;
            const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
            volatile char* start = static_cast<char*>(entry.base) + entry.resident;
            const size_t part = std::min(kHugePage, entry.bytes - entry.resident);
            for (size_t offset = 0; offset < part; offset += page) start[offset] = 0;
            entry.resident += part;
            return true;
        }
        return false;
    }

private:
    struct Entry {
        void* base;
        size_t bytes;
        size_t resident;  // bytes from its start known to be faulted in
    };

    void releaseAll() {
        while (count_ > 0) {
            const Entry entry = remove(count_ - 1);
            munmap(entry.base, entry.bytes);
        }
    }

    // Takes the first `part` bytes of entry i out of the cache and returns their start; the
    // rest of the entry, if any, stays cached.
    void* takeHead(int i, size_t part) {
        Entry& entry = entries_[i];
        void* head = entry.base;
        if (part == entry.bytes) {
            remove(i);
            return head;
        }
        entry.base = static_cast<char*>(entry.base) + part;
        entry.bytes -= part;
        entry.resident = entry.resident > part ? entry.resident - part : 0;
        cached_ -= part;
        return head;
    }

    // Called with room for one more entry.
    void keep(void* base, size_t bytes, size_t resident) {
        entries_[count_++] = {base, bytes, resident};
        cached_ += bytes;
    }

    Entry remove(int i) {
        const Entry entry = entries_[i];
        entries_[i] = entries_[--count_];
        cached_ -= entry.bytes;
        return entry;
    }

    static constexpr int kEntries = 64;
    Entry entries_[kEntries] = {};
    int count_ = 0;
    int calls_ = 0;
    size_t mapped_ = 0;  // bytes in mappings taken and not given back
    size_t cached_ = 0;
    size_t peak_ = 0;    // the most mapped at once since the first running call began
    uint64_t lastFrame_ = 0;  // the frame of the last call that ended alone, 0 if none
    size_t lastPeak_ = 0;     // the most it had mapped at once
};

class PlaneAllocator : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        size_t total = CV_ELEM_SIZE(type);
        for (int i = 0; i < dims; ++i) total *= static_cast<size_t>(sizes[i]);
        cv::UMatData* u = nullptr;
        if (data == nullptr && total >= kOwnMappingBytes) u = new (std::nothrow) cv::UMatData(this);
        void* block = nullptr;
        SharedPage* page = nullptr;
        if (u != nullptr) {
            if (blockRounded(total) + kHeaderBytes <= kHugePage) {
                block = takeBlock(total, page);
            } else {
                const std::lock_guard<std::mutex> lock(mutex_);
                block = mappings_.take(hugeRounded(total));
            }
        }
        if (block == nullptr) {
            delete u;
            return cv::Mat::getDefaultAllocator()->allocate(dims, sizes, type, data, step, flags,
                                                            usage);
        }
        u->size = denseSize(dims, sizes, type, step);
        u->data = u->origdata = static_cast<uchar*>(block);
        u->userdata = page;  // nullptr: a mapping of the block's own
        report(static_cast<std::ptrdiff_t>(u->size));
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override {
        return u != nullptr;
    }

    void deallocate(cv::UMatData* u) const override {
        if (u == nullptr) return;
        report(-static_cast<std::ptrdiff_t>(u->size));
        if (SharedPage* page = static_cast<SharedPage*>(u->userdata)) {
            releaseBlock(page);
        } else {
            const std::lock_guard<std::mutex> lock(mutex_);
            mappings_.give(u->origdata, hugeRounded(u->size));
        }
        delete u;
    }

    void beginCall(uint64_t frame) const {
        const std::lock_guard<std::mutex> lock(mutex_);
        mappings_.beginCall(frame);
    }

    void endCall(uint64_t frame) const {
        const std::lock_guard<std::mutex> lock(mutex_);
        mappings_.endCall(frame);
    }

    bool populate() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return mappings_.populate();
    }

private:
    // A block of `bytes` from the current shared page, or from a new one when it has no room.
    void* takeBlock(size_t bytes, SharedPage*& page) const {
        const size_t rounded = blockRounded(bytes);
        const std::lock_guard<std::mutex> lock(mutex_);
        if (current_ == nullptr || current_->used + rounded > kHugePage) {
            void* fresh = mappings_.take(kHugePage);
            if (fresh == nullptr) return nullptr;
            SharedPage* previous = current_;
            current_ = new (fresh) SharedPage{kHeaderBytes, 1};  // the current page's own hold
            if (previous != nullptr) dropHold(previous);
        }
        page = current_;
        char* block = reinterpret_cast<char*>(current_) + current_->used;
        current_->used += rounded;
        ++current_->live;
        return block;
    }

    void releaseBlock(SharedPage* page) const {
        const std::lock_guard<std::mutex> lock(mutex_);
        dropHold(page);
        // A current page without blocks is given back too: nothing is kept between calls.
        if (page == current_ && page->live == 1) {
            current_ = nullptr;
            dropHold(page);
        }
    }

    // Called with mutex_ held.
    void dropHold(SharedPage* page) const {
        if (--page->live == 0) mappings_.give(page, kHugePage);
    }

    mutable std::mutex mutex_;
    mutable SharedPage* current_ = nullptr;
    mutable MappingCache mappings_;
};

}  // namespace

namespace {

PlaneAllocator* thePlaneAllocator() {
    // Never destroyed (and made without allocating): planes released while the process exits
    // still find it.
    alignas(PlaneAllocator) static unsigned char storage[sizeof(PlaneAllocator)];
    static PlaneAllocator* const allocator = new (storage) PlaneAllocator;
    return allocator;
}

}  // namespace

cv::MatAllocator* planeAllocator() { return thePlaneAllocator(); }

MappingReuseScope::MappingReuseScope(uint64_t frame) : frame_(frame) {
    thePlaneAllocator()->beginCall(frame_);
}

MappingReuseScope::~MappingReuseScope() { thePlaneAllocator()->endCall(frame_); }

bool populateReservedPages() { return thePlaneAllocator()->populate(); }

void setMappingObserver(MappingObserver observer) {
    gObserver.store(observer, std::memory_order_release);
}

}  // namespace duolux
