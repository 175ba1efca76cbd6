// Cleaning and growing of the mismatch mask.
#pragma once

#include <opencv2/core.hpp>

namespace duolux {

// In place: a 0/255 CV_8UC1 mask becomes the final CV_32FC1 0.0/255.0 mask. A pixel survives
// where its density-window box mean exceeds 8 (a few percent of the window marked), so
// isolated stray pixels vanish; the survivors then grow by (spread - 1) / 2 pixels every way.
void refineMismatchMask(cv::Mat& mask);

}  // namespace duolux
