// The processing pipeline behind the pair export.
#pragma once

#include <opencv2/core.hpp>

namespace duolux {

// Fuses one aligned ambient / flash pair into the output planes, on the caller's thread. The
// output headers are replaced by views of the rectangle that holds the result (empty when the
// frame has no 8 x 8 aligned area). Input planes are never written. Returns 1.
int runFusion(cv::Mat& ambientY, cv::Mat& ambientVU, cv::Mat& flashY, cv::Mat& flashVU,
              cv::Mat& outY, cv::Mat& outVU, float weightScale, float ratioScale,
              float finishAmount, float fuseGain);

}  // namespace duolux
