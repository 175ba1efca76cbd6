// Box mean of the weight-map masks.
#pragma once

#include <opencv2/core.hpp>

namespace duolux {

// Box mean over a size.width x size.height window. An 8-bit one-channel source goes through the
// library's fixed-point box filter (mirrored borders, its own rounding) into a new buffer that
// then becomes `dst`, so `src` and `dst` may be the same Mat; a window longer than the image
// is cut to the largest odd side that fits. Any other type goes to cv::blur with mirrored
// borders.
void boxBlur(const cv::Mat& src, cv::Mat& dst, cv::Size size);

}  // namespace duolux
