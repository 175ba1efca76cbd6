// The structure mismatch measure: strong edges of the two frames that point different ways.
#pragma once

#include <opencv2/core.hpp>

namespace duolux {

// Highest value of the measure: the clamp keeps one very strong edge from dominating the 3 x 3
// mean that follows.
constexpr float kMaxStructureMismatch = 162.5f;

// One row of D = (mF + mA) * (|gxF gyA - gxA gyF| / (0.001 + mF mA)), single precision, the
// division before the multiplication, clamped to kMaxStructureMismatch. D is about
// (mF + mA) |sin angle| where both gradients are well above zero and 0 where either vanishes.
void structureMismatchRow(const float* gxF, const float* gyF, const float* mF, const float* gxA,
                          const float* gyA, const float* mA, int n, float* out);

// D of two equal-size CV_32FC1 planes (flash, ambient), as a new CV_32FC1 plane.
void structureMismatch(const cv::Mat& flash, const cv::Mat& ambient, cv::Mat& measure);

}  // namespace duolux
