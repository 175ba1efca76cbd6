// Rows of a fusion plane held either whole or as a ring: row y is row y & mask of the Mat, with
// the mask ringRows - 1 for a ring of a power-of-two rows and kFullRowMask for a whole plane.
#pragma once

#include <opencv2/core.hpp>

namespace duolux {

// Row mask of a plane addressed with its full row index (the output planes).
constexpr unsigned kFullRowMask = ~0u;

template <typename T>
T* maskedRow(cv::Mat& m, int y, unsigned mask) {
    return m.ptr<T>(static_cast<int>(static_cast<unsigned>(y) & mask));
}

template <typename T>
const T* maskedRow(const cv::Mat& m, int y, unsigned mask) {
    return m.ptr<T>(static_cast<int>(static_cast<unsigned>(y) & mask));
}

}  // namespace duolux
