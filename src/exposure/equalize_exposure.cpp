#include "exposure/equalize_exposure.h"

#include <algorithm>
#include <atomic>

#include "engine/row_pipeline.h"
#include "exposure/box_blur_ops.h"
#include "exposure/exposure_ops.h"
#include "memory/plane_allocator.h"

namespace duolux {

namespace {

bool isTable(const cv::Mat& table) {
    return table.type() == CV_8UC1 && table.total() == 256 && table.isContinuous();
}

bool isIdentity(const cv::Mat& table) {
    const uint8_t* t = table.ptr<uint8_t>();
    for (int i = 0; i < 256; ++i)
        if (t[i] != i) return false;
    return true;
}

bool acceptsInputs(const cv::Mat& ambient, const cv::Mat& flash, const cv::Mat& ambientLUT,
                   const cv::Mat& flashLUT, const cv::Mat& gainLUT) {
    return ambient.type() == CV_8UC1 && flash.type() == CV_8UC1 && !ambient.empty() &&
           ambient.size() == flash.size() && isTable(ambientLUT) && isTable(flashLUT) &&
           gainLUT.type() == CV_16UC2 && gainLUT.rows == 256 && gainLUT.cols == 256;
}

}  // namespace

int exposureBoxWindow(cv::Size halfSize) { return (std::max(halfSize.height, halfSize.width) / 20) | 1; }

bool equalizeExposure(const cv::Mat& ambientIn, const cv::Mat& flashIn,
                      const cv::Mat& ambientLiftLUT, const cv::Mat& flashLUT,
                      const cv::Mat& equalizeGainLUT, cv::Mat& ambientOut, cv::Mat& flashOut,
                      uint64_t* ambientSum) {
    if (!acceptsInputs(ambientIn, flashIn, ambientLiftLUT, flashLUT, equalizeGainLUT)) return false;

    // Headers taken first: the outputs may be the very matrices passed as inputs.
    const cv::Mat flashSource = flashIn;
    RowPipeline pipeline;
    const bool blocks = ambientIn.rows >= 2 && ambientIn.cols >= 2;
    // With the identity as the flash's curve, the reduction and the gains read the flash luma
    // where it is, and the tone-mapping pass copies only what the gains leave (an odd last row
    // or column): the flash plane is read once and written once.
    const bool flashAsIs = blocks && isIdentity(flashLUT);
    const cv::Rect covered(0, 0, flashAsIs ? ambientIn.cols & ~1 : 0, ambientIn.rows & ~1);
    std::atomic<uint64_t> sum{0};
    std::atomic<uint64_t>* sumOrNull = ambientSum != nullptr ? &sum : nullptr;
    if (!blocks) {
        // No 2x2 block to measure or scale.
        RowOpBrighten brighten(ambientIn, flashIn, ambientLiftLUT, flashLUT, ambientOut, flashOut,
                               cv::Rect(), sumOrNull);
        pipeline.append(brighten);
        runPipeline(pipeline);
        if (ambientSum != nullptr) *ambientSum = sum.load();
        return true;
    }

    // The half-size planes and their local means are rings of rows: the blur reads the
    // halves a window behind the tone-mapping pass that makes them, the gains read the means
    // right behind the blur.
    const cv::Size half(ambientIn.cols / 2, ambientIn.rows / 2);
    const int k = exposureBoxWindow(half);
    const int halfRing = RowOpTwoImageBoxMean::sourceRingRows(
        half.height, half.width, cv::Size(k, k), static_cast<unsigned>(half.height));
    cv::Mat halfAmbient, halfFlash, meanAmbient, meanFlash;
    inOwnMapping(halfAmbient), inOwnMapping(halfFlash), inOwnMapping(meanAmbient),
        inOwnMapping(meanFlash);
    RowOpBrightenAndHalve brighten(ambientIn, flashIn, ambientLiftLUT, flashLUT, ambientOut,
                                   flashOut, covered, sumOrNull, flashAsIs, halfAmbient,
                                   halfFlash, halfRing);
    pipeline.append(brighten);
    const cv::Mat& flashToned = flashAsIs ? flashSource : flashOut;
    RowOpTwoImageBoxMean blur(&brighten, halfAmbient, halfFlash, half.height, cv::Size(k, k),
                              meanAmbient, meanFlash);
    pipeline.append(blur);
    RowOpEqualizeIntensities equalize(&blur, ambientOut, flashToned, meanAmbient, meanFlash,
                                      equalizeGainLUT, ambientOut, flashOut,
                                      blur.consumerLookahead());
    pipeline.append(equalize);
    runPipeline(pipeline);
    if (ambientSum != nullptr) *ambientSum = sum.load();
    return true;
}

}  // namespace duolux
