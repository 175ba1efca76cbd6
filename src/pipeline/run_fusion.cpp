#include "pipeline/run_fusion.h"

#include "engine/chroma_rect.h"
#include "engine/row_pipeline.h"
#include "exposure/equalize_exposure.h"
#include "exposure/exposure_tables.h"
#include "finish/finish_detail.h"
#include "finish/streamed_finish.h"
#include "memory/plane_allocator.h"
#include "pipeline/fuse_frames.h"
#include "pipeline/plane_mean.h"
#include "registration/register_pair.h"

namespace duolux {

namespace {

constexpr float kEqualizeMinMean = 15.0f;
constexpr float kFuseMinMean = 28.0f;
constexpr int kResultBorder = 4;  // cut from every side of the finished result

}  // namespace

ExposureTables makeExposureTables() {
    return {makeLiftLUT(kAmbientLiftParams), makeIdentityLUT(), makeGainLUT()};
}

namespace {

// The tables live until the process exits, longer than any allocator the host may install as
// OpenCV's default while the first call runs: they are held by OpenCV's own allocator.
cv::Mat heldByOpenCv(const cv::Mat& m) {
    cv::Mat held;
    held.allocator = cv::Mat::getStdAllocator();
    m.copyTo(held);
    return held;
}

ExposureTables makeLastingExposureTables() {
    const ExposureTables made = makeExposureTables();
    return {heldByOpenCv(made.ambientLiftLUT), heldByOpenCv(made.flashLUT),
            heldByOpenCv(made.equalizeGainLUT)};
}

}  // namespace

const ExposureTables& exposureTables() {
    // A failed build (out of memory) throws out of the initialisation, and the next call
    // tries again.
    static const ExposureTables tables = makeLastingExposureTables();
    return tables;
}

void processRegisteredPair(cv::Mat& warpedY, const cv::Mat& warpedVU,
                           const cv::Mat& flashY, const cv::Mat& flashVU, cv::Mat& outY,
                           cv::Mat& outVU, const cv::Rect& validRect,
                           const ExposureTables& tables, float weightScale, float ratioScale,
                           float finishAmount, float fuseGain, PairReport* report,
                           const uint64_t* equalizedSum) {
    StageClock clock(report ? &report->times : nullptr);
    const cv::Rect chromaRect = chromaRectOf(validRect);
    cv::Mat ambientY = warpedY(validRect);
    const cv::Mat ambientVU = warpedVU(chromaRect);
    cv::Mat narrowFlashY = flashY(validRect);
    const cv::Mat narrowFlashVU = flashVU(chromaRect);
    cv::Mat resultY = outY(validRect);
    cv::Mat resultVU = outVU(chromaRect);

    // The flash luma is equalised straight into the result rectangle, which every path below
    // overwrites: the caller's input stays as it is and no plane of the frame's size is made
    // for it. The fusion reads each flash row there before it writes the fused row over it.
    // The equalisation runs before its gate is known: the ambient mean that gates it is summed
    // in its first pass over the warped luma instead of in a pass of its own. Below the gate
    // nothing it wrote is used: the warped luma is not read again and the flash copy
    // overwrites the result rectangle.
    uint64_t ambientSum = equalizedSum != nullptr ? *equalizedSum : 0;
    const bool ran = equalizedSum != nullptr ||
                     equalizeExposure(ambientY, narrowFlashY, tables.ambientLiftLUT,
                                      tables.flashLUT, tables.equalizeGainLUT, ambientY, resultY,
                                      &ambientSum);
    const float ambientMean = static_cast<float>(
        ran ? meanOfPixelSum(ambientSum, ambientY.total()) : planeMean(ambientY));
    if (report) {
        report->ambientMean = ambientMean;
        report->equalizeMinMean = kEqualizeMinMean;
        report->fuseMinMean = kFuseMinMean;
    }
    clock.lap("equalise");
    if (ran && ambientMean >= kEqualizeMinMean) {
        narrowFlashY = resultY;
        if (report) {
            report->equalisedAmbientY = ambientY.clone();
            report->equalisedFlashY = resultY.clone();
        }
    }
    // The finishing runs in the fusion's run, behind the fused luma rows as they are written,
    // instead of in a run of its own over the whole result afterwards.
    StreamedFinish finish;
    const FusedRowsConsumer finishRows = [&](RowOperationBase& fusedRows, RowPipeline& pipeline) {
        finish.append(&fusedRows, pipeline, resultY, resultY, finishAmount);
    };
    const bool fused = ambientMean >= kFuseMinMean &&
                       fuseFrames(ambientY, ambientVU, narrowFlashY, narrowFlashVU, resultY,
                                  resultVU, weightScale, ratioScale, fuseGain, report,
                                  &finishRows);
    clock.restart();
    if (!fused) {
        if (narrowFlashY.data != resultY.data) narrowFlashY.copyTo(resultY);
        narrowFlashVU.copyTo(resultVU);
        clock.lap("copy flash");
    }
    if (report) report->route = fused ? FusionRoute::Fused : FusionRoute::FlashOnlyDark;

    if (!(fused && finish.appended())) finishDetail(resultY, resultY, finishAmount);
    clock.lap("finish");
    resultY.adjustROI(-kResultBorder, -kResultBorder, -kResultBorder, -kResultBorder);
    resultVU.adjustROI(-kResultBorder, -kResultBorder, -kResultBorder, -kResultBorder);
    outY = resultY;
    outVU = resultVU;
}

int runFusion(cv::Mat& ambientY, cv::Mat& ambientVU, cv::Mat& flashY, cv::Mat& flashVU,
              cv::Mat& outY, cv::Mat& outVU, float weightScale, float ratioScale,
              float finishAmount, float fuseGain, PairReport* report) {
    StageClock clock(report ? &report->times : nullptr);
    const ExposureTables& tables = exposureTables();

    // Every stage works on planes cut to whole blocks of 8 luma pixels.
    const cv::Rect aligned(0, 0, flashY.cols & ~7, flashY.rows & ~7);
    const cv::Rect alignedChroma(0, 0, aligned.width / 2, aligned.height / 2);
    const cv::Mat alignedAmbientY = ambientY(aligned);
    const cv::Mat alignedAmbientVU = ambientVU(alignedChroma);
    const cv::Mat alignedFlashY = flashY(aligned);
    const cv::Mat alignedFlashVU = flashVU(alignedChroma);
    cv::Mat alignedOutY = outY(aligned);
    cv::Mat alignedOutVU = outVU(alignedChroma);
    if (report) {
        report->weightScale = weightScale;
        report->ratioScale = ratioScale;
        report->finishAmount = finishAmount;
        report->fuseGain = fuseGain;
        report->aligned = aligned;
    }
    clock.lap("tables");

    // A side below 8 leaves no aligned area: nothing is written and the result is empty.
    if (aligned.empty()) {
        if (report) report->route = FusionRoute::NoAlignedArea;
        outY = alignedOutY;
        outVU = alignedOutVU;
        return 1;
    }

    // The warped ambient chroma goes straight into the output's chroma plane, which every
    // path after a registration overwrites; the fusion reads each warped row before it writes
    // the fused row over it.
    cv::Mat warpedY, warpedVU = alignedOutVU;
    inOwnMapping(warpedY);
    cv::Rect validRect;
    // The equalisation follows the warped luma rows in the warp's run, while the check runs
    // beside them; a failed check overwrites what it wrote (the output's luma, the warped
    // plane). With a report it runs on its own after the warp instead, so that the report
    // holds the warped luma as the warp left it and the stages' own times.
    StreamedEqualization equalization;
    const WarpedRowsConsumer equalizeRows = [&](RowOperationBase& warpRows,
                                                RowPipeline& pipeline, const cv::Mat& warped,
                                                const cv::Rect& area) {
        cv::Mat ambient = warped(area);
        cv::Mat result = alignedOutY(area);
        equalization.append(&warpRows, pipeline, ambient, alignedFlashY(area),
                            tables.ambientLiftLUT, tables.flashLUT, tables.equalizeGainLUT,
                            ambient, result);
    };
    const int registered =
        registerPair(alignedFlashY, alignedFlashVU, alignedAmbientY, alignedAmbientVU, warpedY,
                     warpedVU, validRect, report ? &report->registration : nullptr,
                     report ? nullptr : &equalizeRows);
    const bool equalized = equalization.appended();
    const uint64_t equalizedSum = equalization.ambientSum();
    equalization.release();  // its rings, before the later stages map their planes
    if (report) {
        const std::vector<StageTime>& steps = report->registration.times;
        report->times.insert(report->times.end(), steps.begin(), steps.end());
        clock.restart();
    }
    if (registered == 0) {
        // Registration failed: the flash frame, contrast-equalised, over the whole aligned area.
        if (report) report->route = FusionRoute::RegistrationFailed;
        finishDetail(alignedFlashY, alignedOutY, 0.0f);
        alignedFlashVU.copyTo(alignedOutVU);
        clock.lap("finish");
        outY = alignedOutY;
        outVU = alignedOutVU;
        return 1;
    }

    if (report) {
        // The warp writes the valid rectangle only; the copies are black around it.
        const cv::Rect chromaRect = chromaRectOf(validRect);
        report->warpedAmbientY = cv::Mat(warpedY.size(), CV_8UC1, cv::Scalar(0));
        report->warpedAmbientVU = cv::Mat(warpedVU.size(), CV_8UC2, cv::Scalar(128, 128));
        warpedY(validRect).copyTo(report->warpedAmbientY(validRect));
        warpedVU(chromaRect).copyTo(report->warpedAmbientVU(chromaRect));
    }
    processRegisteredPair(warpedY, warpedVU, alignedFlashY, alignedFlashVU, alignedOutY,
                          alignedOutVU, validRect, tables, weightScale, ratioScale, finishAmount,
                          fuseGain, report, equalized ? &equalizedSum : nullptr);
    outY = alignedOutY;
    outVU = alignedOutVU;
    return 1;
}

}  // namespace duolux
