// The chroma of a luma rectangle in NV21: the pairs of its half size.
#pragma once

#include <opencv2/core/types.hpp>

namespace duolux {

// The VU pairs that carry the chroma of the luma rectangle `luma` (its coordinates halved,
// rounding down, as every plane of the library lays them out).
inline cv::Rect chromaRectOf(const cv::Rect& luma) {
    return cv::Rect(luma.x / 2, luma.y / 2, luma.width / 2, luma.height / 2);
}

}  // namespace duolux
