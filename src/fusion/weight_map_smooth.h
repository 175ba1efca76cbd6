// Final smoothing of the weight maps.
#pragma once

#include <opencv2/core.hpp>

namespace duolux {

// In place Gaussian smoothing with the smooth window of the map's width (sigma from the size,
// mirrored borders), the window cut to fit maps narrower or shorter than it.
void smoothWeightMap(cv::Mat& map);

}  // namespace duolux
