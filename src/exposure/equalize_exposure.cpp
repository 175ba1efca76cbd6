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

bool StreamedEqualization::append(RowOperationBase* writer, RowPipeline& pipeline,
                                  const cv::Mat& ambientIn, const cv::Mat& flashIn,
                                  const cv::Mat& ambientLiftLUT, const cv::Mat& flashLUT,
                                  const cv::Mat& equalizeGainLUT, cv::Mat& ambientOut,
                                  cv::Mat& flashOut) {
    if (appended() || !acceptsInputs(ambientIn, flashIn, ambientLiftLUT, flashLUT, equalizeGainLUT) ||
        ambientIn.rows < 2 || ambientIn.cols < 2)
        return false;
    // Headers taken first: the outputs may be the very matrices passed as inputs.
    const cv::Mat flashSource = flashIn;
    // With the identity as the flash's curve, the reduction and the gains read the flash luma
    // where it is, and the tone-mapping pass copies only what the gains leave (an odd last row
    // or column): the flash plane is read once and written once.
    const bool flashAsIs = isIdentity(flashLUT);
    const cv::Rect covered(0, 0, flashAsIs ? ambientIn.cols & ~1 : 0, ambientIn.rows & ~1);
    // The half-size planes and their local means are rings of rows: the blur reads the
    // halves a window behind the tone-mapping pass that makes them, the gains read the means
    // right behind the blur.
    const cv::Size half(ambientIn.cols / 2, ambientIn.rows / 2);
    const int k = exposureBoxWindow(half);
    const int halfRing = RowOpTwoImageBoxMean::sourceRingRows(
        half.height, half.width, cv::Size(k, k), static_cast<unsigned>(half.height));
    inOwnMapping(halfAmbient_), inOwnMapping(halfFlash_), inOwnMapping(meanAmbient_),
        inOwnMapping(meanFlash_);
    brighten_.emplace(writer, ambientIn, flashIn, ambientLiftLUT, flashLUT, ambientOut, flashOut,
                      covered, &sum_, flashAsIs, halfAmbient_, halfFlash_, halfRing);
    pipeline.append(*brighten_);
    const cv::Mat& flashToned = flashAsIs ? flashSource : flashOut;
    blur_.emplace(&*brighten_, halfAmbient_, halfFlash_, half.height, cv::Size(k, k),
                  meanAmbient_, meanFlash_);
    pipeline.append(*blur_);
    equalize_.emplace(&*blur_, ambientOut, flashToned, meanAmbient_, meanFlash_, equalizeGainLUT,
                      ambientOut, flashOut, blur_->consumerLookahead());
    pipeline.append(*equalize_);
    return true;
}

void StreamedEqualization::release() {
    equalize_.reset();
    blur_.reset();
    brighten_.reset();
    for (cv::Mat* m : {&halfAmbient_, &halfFlash_, &meanAmbient_, &meanFlash_}) m->release();
}

bool equalizeExposure(const cv::Mat& ambientIn, const cv::Mat& flashIn,
                      const cv::Mat& ambientLiftLUT, const cv::Mat& flashLUT,
                      const cv::Mat& equalizeGainLUT, cv::Mat& ambientOut, cv::Mat& flashOut,
                      uint64_t* ambientSum) {
    if (!acceptsInputs(ambientIn, flashIn, ambientLiftLUT, flashLUT, equalizeGainLUT)) return false;
    RowPipeline pipeline;
    StreamedEqualization streamed;
    if (streamed.append(nullptr, pipeline, ambientIn, flashIn, ambientLiftLUT, flashLUT,
                        equalizeGainLUT, ambientOut, flashOut)) {
        runPipeline(pipeline);
        if (ambientSum != nullptr) *ambientSum = streamed.ambientSum();
        return true;
    }
    // No 2x2 block to measure or scale: the tone curves only.
    std::atomic<uint64_t> sum{0};
    RowOpBrighten brighten(ambientIn, flashIn, ambientLiftLUT, flashLUT, ambientOut, flashOut,
                           cv::Rect(), ambientSum != nullptr ? &sum : nullptr);
    pipeline.append(brighten);
    runPipeline(pipeline);
    if (ambientSum != nullptr) *ambientSum = sum.load();
    return true;
}

}  // namespace duolux
