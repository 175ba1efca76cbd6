// The 5 x 5 box mean of a float plane, in the bytes of OpenCV's.
#pragma once

#include <opencv2/core.hpp>

namespace duolux {

// What cv::blur(src, dst, 5 x 5, centred anchor, BORDER_REFLECT_101) writes for a CV_32FC1
// `src`, which may be a band of rows of a larger plane: the rows around the band come from that
// plane, mirrored at its top and bottom, and the column sums start afresh at the band's first
// row, as OpenCV's do. Other planes (narrower or lower than 5, a view of some of the columns,
// other types, `dst` over `src`) are handed to cv::blur itself.
void boxMean5x5(const cv::Mat& src, cv::Mat& dst);

}  // namespace duolux
