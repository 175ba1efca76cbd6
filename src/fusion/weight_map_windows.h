// Window sizes of the weight-map filters, derived from the width of the analysis copies.
#pragma once

#include <opencv2/core.hpp>

namespace duolux {

// Odd window sides (at a width of 200: 5, 13, 9 and 5).
struct FusionWindows {
    int grow;     // grows every ratio-edge pixel to the square around it
    int density;  // the box mean that removes isolated stray pixels
    int spread;   // grows the surviving areas
    int smooth;   // Gaussian smoothing of both maps
};

// The four windows for analysis copies `width` columns wide. The grow window goes through
// float, double and float again on purpose: that rounding path decides the integer part.
FusionWindows fusionWindows(int width);

// `window` cut to fit `image`: a side longer than the image becomes the largest odd length
// that fits (at least 1), so no mirrored index ever leaves the plane. Sides that fit stay.
cv::Size fitWindowToImage(cv::Size window, cv::Size image);

}  // namespace duolux
