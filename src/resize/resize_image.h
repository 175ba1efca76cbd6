// The library's resize: integer area fast paths for shrinking 8-bit planes, cv::resize otherwise.
#pragma once

#include <opencv2/core.hpp>

namespace duolux {

// Resizes `src` into `dst` (written in place when it already has the target size and type).
// An empty `dsize` is computed from fx, fy (fy = 0 means fx) and written back; with fx <= 0 the
// call does nothing. `interpolation` takes the cv::resize codes.
void resizeImage(const cv::Mat& src, cv::Mat& dst, cv::Size& dsize, double fx, double fy,
                 int interpolation);

}  // namespace duolux
