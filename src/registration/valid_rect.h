// The rectangle of the flash grid that the warped ambient frame covers.
#pragma once

#include <opencv2/core.hpp>

namespace duolux {

// Smallest side, in luma pixels, of a valid rectangle the fusion can work on: the final
// narrowing by 4 V/U pairs on every side must leave at least one pair.
constexpr int kMinValidRectSide = 18;

// The largest axis-aligned rectangle, of about the frame's aspect ratio and with even
// position and size, inside the frame's image under the inverse of `transform` (3 x 3
// CV_64FC1, output -> source); `frameSize` is the source size, which the output grid shares.
// An empty or singular transform gives the whole frame (0, 0, W, H). Corners that map onto a
// crossed, folded or tiny quadrilateral, and frame sizes that are not positive, give the empty
// rectangle (0, 0, 0, 0) instead of a negative width or height.
cv::Rect computeValidRect(const cv::Mat& transform, cv::Size frameSize);

// True when `rect` is even in all four values, has both sides at least kMinValidRectSide and
// stays clear of the frame's last column and last row, as every rectangle computed from a
// usable transform does; anything else, the whole-frame answer for an empty or singular
// transform included, is a failed registration.
bool isValidRectUsable(const cv::Rect& rect, cv::Size frameSize);

}  // namespace duolux
