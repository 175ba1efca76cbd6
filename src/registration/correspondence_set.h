// Point pairs read through an index list, so that subsets can be fitted and tested in place.
#pragma once

#include <cstdint>

namespace duolux {

// Pair i is the flash point srcPoints[i * srcStride], srcPoints[i * srcStride + 1] (x, y) and
// the ambient point at dstPoints[i * dstStride]. Only the pairs named in `indices` are used.
// Indices are 16-bit, so pointCount must stay at or below 65536 (the keypoint grid gives about
// 2000 pairs).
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
