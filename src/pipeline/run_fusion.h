// The processing pipeline behind the pair export.
#pragma once

#include <opencv2/core.hpp>

namespace duolux {

// Which of its outcomes the last runFusion call on this thread produced (for tools and tests;
// the exports do not report it).
enum class FusionOutcome {
    None,                // no call yet on this thread
    NoAlignedArea,       // a side below 8: nothing written
    RegistrationFailed,  // the finished flash frame over the aligned area
    FlashOnlyDark,       // the ambient frame is too dark to fuse: the flash frame
    Fused,
};
FusionOutcome lastFusionOutcome();

// Fuses one aligned ambient / flash pair into the output planes, on the caller's thread. The
// output headers are replaced by views of the rectangle that holds the result (empty when the
// frame has no 8 x 8 aligned area). Input planes are never written. Returns 1.
int runFusion(cv::Mat& ambientY, cv::Mat& ambientVU, cv::Mat& flashY, cv::Mat& flashVU,
              cv::Mat& outY, cv::Mat& outVU, float weightScale, float ratioScale,
              float finishAmount, float fuseGain);

}  // namespace duolux
