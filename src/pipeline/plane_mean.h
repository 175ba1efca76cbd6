// The mean of an 8-bit plane, summed on the workers.
#pragma once

#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

namespace duolux {

// cv::mean(plane)[0] of a CV_8UC1 plane, to the bit: the pixel sum is exact in 64 bits and is
// scaled by the reciprocal of the pixel count as cv::mean does. Bands of rows are summed on
// the workers. Any other plane is handed to cv::mean.
double planeMean(const cv::Mat& plane);

// The mean planeMean gives for a CV_8UC1 plane of `pixels` pixels (at least one) whose pixels
// sum to `sum`.
double meanOfPixelSum(uint64_t sum, size_t pixels);

}  // namespace duolux
