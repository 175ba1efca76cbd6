// The processing pipeline behind the pair export.
#pragma once

#include <opencv2/core.hpp>

namespace duolux {

// Which of its outcomes the last runFusion call on this thread produced (for tools and tests;
// the exports do not report it).
enum class FusionOutcome {
    None,                // no call yet on this thread
    NoAlignedArea,       // a side below 8: nothing written
    RegistrationFailed,  // the contrast-equalised flash frame over the aligned area
    FlashOnlyDark,       // the ambient frame is too dark to fuse: the (equalised) flash frame
    Fused,
};
FusionOutcome lastFusionOutcome();

// The three tables of the exposure equalisation, built afresh for every pair.
struct ExposureTables {
    cv::Mat ambientLiftLUT;
    cv::Mat flashLUT;
    cv::Mat equalizeGainLUT;
};
ExposureTables makeExposureTables();

// Fuses one ambient / flash pair into the output planes, on the caller's thread. The output
// headers are replaced by views of the rectangle that holds the result (empty when the frame
// has no 8 x 8 aligned area). Input planes are never written. Returns 1.
int runFusion(cv::Mat& ambientY, cv::Mat& ambientVU, cv::Mat& flashY, cv::Mat& flashVU,
              cv::Mat& outY, cv::Mat& outVU, float weightScale, float ratioScale,
              float finishAmount, float fuseGain);

// The steps after a successful registration, on planes of the aligned size: narrows every
// view to `validRect` (even, inside the planes, sides of at least 18), equalises, fuses or
// copies the flash frame, finishes, and narrows the output views by 4 on every side. The
// warped ambient luma is equalised in place.
void processRegisteredPair(cv::Mat& warpedY, const cv::Mat& warpedVU,
                           const cv::Mat& flashY, const cv::Mat& flashVU, cv::Mat& outY,
                           cv::Mat& outVU, const cv::Rect& validRect,
                           const ExposureTables& tables, float weightScale, float ratioScale,
                           float finishAmount, float fuseGain);

}  // namespace duolux
