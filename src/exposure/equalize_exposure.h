// Exposure equalisation of an aligned ambient / flash luma pair.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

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

// The side of the square box window for half-size local means of `halfSize`.
int exposureBoxWindow(cv::Size halfSize);

}  // namespace duolux
