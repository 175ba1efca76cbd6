/*
 * Turns an analysis width into odd filter sides, so each window has a centre pixel, and separately
 * trims a window per axis to an image.
 */
#include "fusion/weight_map_windows.h"

#include <algorithm>

namespace duolux {

namespace {

constexpr double kGrowPerColumn = 0.02625;
constexpr double kDensityColumns = 15.0;
constexpr int kSpreadColumns = 24;
constexpr double kSmoothColumns = 35.0;

// Side 13 on extent 8 gives 7; extent 0 yields -1, which the final max lifts to 1.
int fitSide(int side, int extent) {
    if (side <= extent) return std::max(side, 1);
    const int odd = (extent % 2 != 0) ? extent : extent - 1;
    return std::max(odd, 1);
}

}  // namespace

FusionWindows fusionWindows(int width) {
    FusionWindows w;
    const double growScaled = static_cast<double>(static_cast<float>(width)) * kGrowPerColumn;
    w.grow = static_cast<int>(static_cast<float>(growScaled)) | 1;
    w.density = static_cast<int>(width / kDensityColumns) | 1;
    // Setting the low bit makes an even quotient odd: 200 / 24 = 8 becomes 9.
    w.spread = (width / kSpreadColumns) | 1;
    w.smooth = static_cast<int>(width / kSmoothColumns);
    if (w.smooth % 2 == 0) w.smooth += 1;
    return w;
}

cv::Size fitWindowToImage(cv::Size window, cv::Size image) {
    return cv::Size(fitSide(window.width, image.width), fitSide(window.height, image.height));
}

}  // namespace duolux
