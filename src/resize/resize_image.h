// The library's resize: integer area fast paths for shrinking 8-bit planes, cv::resize otherwise.
#pragma once

#include <opencv2/core.hpp>

namespace duolux {

// Resizes `src` into `dst` (written in place when it already has the target size and type).
// An empty `dsize` is computed from fx, fy (fy = 0 means fx) and written back; with fx <= 0 the
// call does nothing. `interpolation` takes the cv::resize codes.
void resizeImage(const cv::Mat& src, cv::Mat& dst, cv::Size& dsize, double fx, double fy,
                 int interpolation);

// The integer box reduction resizeImage applies to an 8-bit plane of `src` before its final
// area resize to `dsize`: 4, 2, or 0 when it takes another route.
int areaReductionFactor(cv::Size src, cv::Size dsize);

// The area resize of two 8-bit planes of one size to `dsize` (not empty), each with the bytes
// of resizeImage with INTER_AREA; the integer reduction of both is streamed over the workers.
void areaResizePair(const cv::Mat& srcA, const cv::Mat& srcB, cv::Size dsize, cv::Mat& dstA,
                    cv::Mat& dstB);

}  // namespace duolux
