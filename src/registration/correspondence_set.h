// Point pairs read through an index list, so that subsets can be fitted and tested in place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace duolux {

// The most pairs a 16-bit index list can address.
constexpr size_t kMaxIndexedPairs = 65536;

// Pair i is the flash point srcPoints[i * srcStride], srcPoints[i * srcStride + 1] (x, y) and
// the ambient point at dstPoints[i * dstStride]. Only the pairs named in `indices` are used.
// Indices are 16-bit, so pointCount must stay at or below kMaxIndexedPairs (the keypoint grid
// gives about 2000 pairs).
struct CorrespondenceSet {
    const float* srcPoints = nullptr;
    const float* dstPoints = nullptr;
    int srcStride = 2;
    int dstStride = 2;
    int pointCount = 0;
    const uint16_t* indices = nullptr;
    int indexCount = 0;
};

}  // namespace duolux
