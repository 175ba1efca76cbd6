// The flash-to-ambient transform: rescaling between pyramid levels and the plausibility bound.
//
// A transform is a 3 x 3 CV_64FC1 matrix H mapping a flash point (x, y) to the ambient point
// ((h00 x + h01 y + h02) / w, (h10 x + h11 y + h12) / w), w = h20 x + h21 y + h22.
#pragma once

#include <opencv2/core.hpp>

namespace duolux {

// H for frames scaled by s: h02 and h12 multiplied by s, h20 and h21 divided by s, the rest
// unchanged. Returns a new CV_64F matrix; an empty matrix, or one that is not 3 x 3, gives an
// empty matrix.
cv::Mat scaleTransform(const cv::Mat& H, double s);

// 1 when the transform moves none of the four frame corners (0, 0), (w, 0), (w, h), (0, h) by
// 10 % or more of the larger side, else 0. Also 0 for anything that is not a finite 3 x 3
// matrix and for a transform that sends a corner to infinity (|w| <= FLT_EPSILON there, where
// cv::perspectiveTransform would report the point as (0, 0)).
int isTransformPlausible(const cv::Mat& transform, cv::Size frame);

}  // namespace duolux
