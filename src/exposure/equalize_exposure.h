// Exposure equalisation of an aligned ambient / flash luma pair.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include <opencv2/core.hpp>

#include "engine/row_pipeline.h"
#include "exposure/box_blur_ops.h"
#include "exposure/exposure_ops.h"

namespace duolux {

// Lifts the ambient shadows and the flash luma with their tone curves (ambientLiftLUT,
// flashLUT: makeLiftLUT, makeIdentityLUT), box-blurs both at half resolution with a k x k
// window, k = (max(half rows, half columns) / 20) | 1, and scales every 2x2 block of both by
// the gains equalizeGainLUT[flash mean][ambient mean] (makeGainLUT). One streamed pass; the
// outputs may be the inputs (the stage then works in place). Planes are CV_8UC1 of one size;
// anything else, or tables of the wrong shape, leaves the outputs untouched and returns false.
// Frames with a side below 2 pixels have no block to equalise and only get the tone curves.
// With `ambientSum`, the exact sum of the pixels of ambientIn as it was on entry is written
// there, counted in the first pass over it instead of in a pass of its own.
bool equalizeExposure(const cv::Mat& ambientIn, const cv::Mat& flashIn,
                      const cv::Mat& ambientLiftLUT, const cv::Mat& flashLUT,
                      const cv::Mat& equalizeGainLUT, cv::Mat& ambientOut, cv::Mat& flashOut,
                      uint64_t* ambientSum = nullptr);

// Holds the operations of one equalisation, so that they can join the run of the operation
// that writes the ambient plane: each row pair is tone-mapped and halved as soon as it is
// written, while later rows are still being written. Must outlive the run it joined.
class StreamedEqualization {
public:
    // Appends to `pipeline` what equalizeExposure does with these arguments, behind `writer`
    // (whose unit r has written rows 2r and 2r + 1 of ambientIn once it is complete) or at the
    // start of a chain when `writer` is null. Returns false, adding nothing, for planes
    // equalizeExposure refuses and for planes with a side below 2. Once the run has returned,
    // the outputs hold equalizeExposure's bytes and ambientSum() its sum.
    bool append(RowOperationBase* writer, RowPipeline& pipeline, const cv::Mat& ambientIn,
                const cv::Mat& flashIn, const cv::Mat& ambientLiftLUT, const cv::Mat& flashLUT,
                const cv::Mat& equalizeGainLUT, cv::Mat& ambientOut, cv::Mat& flashOut);
    // Whether append added the operations.
    bool appended() const { return brighten_.has_value(); }
    uint64_t ambientSum() const { return sum_.load(); }
    // Gives back the operations and their rings once the run has returned.
    void release();

private:
    std::atomic<uint64_t> sum_{0};
    cv::Mat halfAmbient_, halfFlash_, meanAmbient_, meanFlash_;
    // Constructed only when they run: constructing links each to its producer as consumer.
    std::optional<RowOpBrightenAndHalve> brighten_;
    std::optional<RowOpTwoImageBoxMean> blur_;
    std::optional<RowOpEqualizeIntensities> equalize_;
};

// The side of the square box window for half-size local means of `halfSize`.
int exposureBoxWindow(cv::Size halfSize);

}  // namespace duolux
