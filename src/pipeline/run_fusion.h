// The processing pipeline behind the pair export.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "report/pair_report.h"

namespace duolux {

// The three tables of the exposure equalisation.
struct ExposureTables {
    cv::Mat ambientLiftLUT;
    cv::Mat flashLUT;
    cv::Mat equalizeGainLUT;
};
ExposureTables makeExposureTables();
// The tables every pair call uses: built by the first call that needs them, read-only after.
const ExposureTables& exposureTables();

// Fuses one ambient / flash pair into the output planes, on the caller's thread. The output
// headers are replaced by views of the rectangle that holds the result (empty when the frame
// has no 8 x 8 aligned area). Input planes are never written. Returns 1. With `report`, the
// route taken and what every stage decided are written into it; the result is the same.
int runFusion(cv::Mat& ambientY, cv::Mat& ambientVU, cv::Mat& flashY, cv::Mat& flashVU,
              cv::Mat& outY, cv::Mat& outVU, float weightScale, float ratioScale,
              float finishAmount, float fuseGain, PairReport* report = nullptr);

// The steps after a successful registration, on planes of the aligned size: narrows every
// view to `validRect` (even, inside the planes, sides of at least 18), equalises, fuses or
// copies the flash frame, finishes, and narrows the output views by 4 on every side. The
// warped ambient luma is equalised in place. With `equalizedSum`, that equalisation has
// already run (in the warp's run, over these views) and this is its ambient sum: it is not run
// again.
void processRegisteredPair(cv::Mat& warpedY, const cv::Mat& warpedVU,
                           const cv::Mat& flashY, const cv::Mat& flashVU, cv::Mat& outY,
                           cv::Mat& outVU, const cv::Rect& validRect,
                           const ExposureTables& tables, float weightScale, float ratioScale,
                           float finishAmount, float fuseGain, PairReport* report = nullptr,
                           const uint64_t* equalizedSum = nullptr);

}  // namespace duolux
