// Lookup tables of the exposure equalisation, built afresh for every pair.
#pragma once

#include <opencv2/core.hpp>

namespace duolux {

// {breakpoint, level} of the ambient shadow lift.
constexpr double kAmbientLiftParams[2] = {20.0, 50.0};

// 256 x 1 CV_8UC1 tone curve, in double precision and truncated toward zero: up to the
// breakpoint b it rises as (1 - ((l - i) / l)^6) * l, beyond it i + (l - b) / (255 - b)^5 *
// (255 - i)^5, which meets the identity at 255.
cv::Mat makeLiftLUT(const double params[2]);

// 256 x 1 CV_8UC1, entry i is i.
cv::Mat makeIdentityLUT();

// 256 x 256 CV_16UC2: entry [F][A] holds the gains (g0, g1) in 1/256 for a flash local mean F
// (row) and an ambient local mean A (column); g0 scales the flash luma, g1 the ambient luma.
cv::Mat makeGainLUT();

}  // namespace duolux
