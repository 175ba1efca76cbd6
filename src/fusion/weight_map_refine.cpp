#include "fusion/weight_map_refine.h"

#include "fusion/weight_map_box_blur.h"
#include "fusion/weight_map_windows.h"

namespace duolux {

namespace {

// Box mean a pixel's density window must exceed: 8 of 255, i.e. 6 marked pixels of the
// 13 x 13 window at a width of 200 (5 give a mean of exactly 8 and vanish).
constexpr double kDensityFloor = 8.0;

}  // namespace

void refineMismatchMask(cv::Mat& mask) {
    const FusionWindows windows = fusionWindows(mask.cols);
    boxBlur(mask, mask, cv::Size(windows.density, windows.density));
    mask = mask > kDensityFloor;
    boxBlur(mask, mask, cv::Size(windows.spread, windows.spread));
    mask = mask > 0;
    mask.convertTo(mask, CV_32F);
}

}  // namespace duolux
