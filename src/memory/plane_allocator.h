// Large planes of the pipeline in mappings of their own, returned to the system when released.
//
// A call holds a few planes of the frame's size for a moment. From the C library's heap they
// would stay with the process after the call (its allocator raises the size above which it
// maps blocks of their own once such a block is freed, and keeps the smaller ones), and a host
// would carry them between calls; the process-wide allocator settings are the host's, so the
// pipeline maps its large planes itself instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

namespace duolux {

// Buffers of at least this many bytes are mapped by the pipeline: below a huge page (2 MiB)
// they share huge pages, which go back when their last buffer is released; larger ones take
// whole huge pages of their own. Smaller buffers go to the default allocator, as do buffers
// whose mapping fails. The bound is low: the coarse pyramid levels and the weight analysis'
// planes are a few KiB to a few dozen each, and from the heaps they would stay too.
constexpr size_t kOwnMappingBytes = size_t(8) << 10;

// The allocator of the large planes (one for the process, never destroyed).
cv::MatAllocator* planeAllocator();

// Makes `m` take its next buffer from planeAllocator(); its current buffer stays as it is
// until it is released or reallocated.
inline cv::Mat& inOwnMapping(cv::Mat& m) {
    m.allocator = planeAllocator();
    return m;
}

// A new plane of `size` and `type` taken from planeAllocator().
inline cv::Mat planeInOwnMapping(cv::Size size, int type) {
    cv::Mat m;
    inOwnMapping(m).create(size, type);
    return m;
}

// While a scope lives (one for each call), mappings the call's planes give back are kept for
// its later planes instead of being unmapped and faulted in (and zeroed by the system) again;
// they are unmapped when the last running scope ends. The cache never holds more than keeps
// the mapped total within the most that was mapped at once, so it does not raise the peak.
//
// `frame` names the call's frame (its size; 0: unknown). A call that runs alone and follows
// a call of the same frame starts with the pages that call had mapped at most already mapped
// and kept, to be faulted in by populateReservedPages() before its planes need them: the
// same high mark, reached earlier.
class MappingReuseScope {
public:
    explicit MappingReuseScope(uint64_t frame = 0);
    ~MappingReuseScope();
    MappingReuseScope(const MappingReuseScope&) = delete;
    MappingReuseScope& operator=(const MappingReuseScope&) = delete;

private:
    const uint64_t frame_;
};

// Faults in one huge page of the pages a call has reserved and no plane uses yet; false once
// there is none. Safe from any thread at any time; for a thread that would otherwise wait.
bool populateReservedPages();

// For tests and benchmarks: `observer` is told the size of every mapped buffer when it is
// mapped (positive) and released (negative), so that a count of the default allocator can
// include them. nullptr stops the reports. Not for use while calls are running.
using MappingObserver = void (*)(std::ptrdiff_t bytes);
void setMappingObserver(MappingObserver observer);

}  // namespace duolux
