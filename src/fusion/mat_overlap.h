// Whether two Mats view overlapping memory, for outputs that must never alias their inputs.
#pragma once

#include <opencv2/core.hpp>

namespace duolux {

// Compares the whole underlying buffers (datastart ... dataend), so two views of one plane
// count as sharing even where their rectangles do not meet. Works for headers over external
// memory too, which have no reference count to compare.
inline bool sharesBuffer(const cv::Mat& a, const cv::Mat& b) {
    if (a.empty() || b.empty()) return false;
    return a.datastart < b.dataend && b.datastart < a.dataend;
}

}  // namespace duolux
