// Ratio-edge mask: where both brightness ratios of the pair change sharply.
#pragma once

#include <opencv2/core.hpp>

namespace duolux {

// One row of the regularised ratios: with q = 1 + A F, raf = A^2 / q and rfa = F^2 / q, close
// to A / F and F / A where A F is well above 1 and finite where either is 0. Single precision.
void regularisedRatioRow(const float* flash, const float* ambient, int n, float* raf,
                         float* rfa);

// The 0/255 CV_8UC1 mask from the CV_32FC1 planes F (flash) and A (ambient): both ratios
// blurred 5 x 5, their gradient magnitudes cut to zero at 0.35 (F/A) and 0.45 (A/F), marked
// where the product exceeds 0.75, eroded 3 x 3 (outside pixels never erode), then grown to
// the grow window of the width around every remaining pixel.
void ratioEdgeMask(const cv::Mat& flash, const cv::Mat& ambient, cv::Mat& mask);

}  // namespace duolux
