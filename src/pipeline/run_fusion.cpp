#include "pipeline/run_fusion.h"

namespace duolux {

namespace {

thread_local FusionOutcome tLastOutcome = FusionOutcome::None;

// The output when the pair cannot be registered: the flash frame over the whole aligned area.
int outputFlashFrame(const cv::Mat& flashY, const cv::Mat& flashVU, cv::Mat& outY,
                     cv::Mat& outVU) {
    flashY.copyTo(outY);
    flashVU.copyTo(outVU);
    return 1;
}

}  // namespace

FusionOutcome lastFusionOutcome() { return tLastOutcome; }

int runFusion(cv::Mat& ambientY, cv::Mat& ambientVU, cv::Mat& flashY, cv::Mat& flashVU,
              cv::Mat& outY, cv::Mat& outVU, float weightScale, float ratioScale,
              float finishAmount, float fuseGain) {
    (void)ambientY;
    (void)ambientVU;
    (void)weightScale;
    (void)ratioScale;
    (void)finishAmount;
    (void)fuseGain;

    // Every stage works on planes cut to whole blocks of 8 luma pixels.
    const int w8 = flashY.cols & ~7;
    const int h8 = flashY.rows & ~7;
    const cv::Rect aligned(0, 0, w8, h8);
    const cv::Rect alignedChroma(0, 0, w8 / 2, h8 / 2);
    cv::Mat alignedFlashY = flashY(aligned);
    cv::Mat alignedFlashVU = flashVU(alignedChroma);
    cv::Mat alignedOutY = outY(aligned);
    cv::Mat alignedOutVU = outVU(alignedChroma);

    // A side below 8 leaves no aligned area: nothing is written and the result is empty.
    if (w8 == 0 || h8 == 0) {
        tLastOutcome = FusionOutcome::NoAlignedArea;
        outY = alignedOutY;
        outVU = alignedOutVU;
        return 1;
    }

    // Registration is not built yet: every pair takes the registration-failure path.
    tLastOutcome = FusionOutcome::RegistrationFailed;
    outputFlashFrame(alignedFlashY, alignedFlashVU, alignedOutY, alignedOutVU);
    outY = alignedOutY;
    outVU = alignedOutVU;
    return 1;
}

}  // namespace duolux
