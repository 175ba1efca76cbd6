// Nearest-neighbour resize of planes with 2-byte pixels that reads only the source's own bytes.
#pragma once

#include <opencv2/core.hpp>

namespace duolux {

// The pixels cv::resize picks with INTER_NEAREST for a `src` of 2-byte pixels (16-bit one
// channel, 8-bit two channels) and a `dsize` of positive sides, written into `dst` (created as
// needed, in place when it has that size and type). OpenCV's own vectorised path for this
// pixel size reads 2 bytes beyond the source, which faults on a caller's buffer that ends at a
// page; the column and row picks here are OpenCV's: floor(x / scale), clamped to the last one.
void resizeNearest2Byte(const cv::Mat& src, cv::Mat& dst, cv::Size dsize);

}  // namespace duolux
