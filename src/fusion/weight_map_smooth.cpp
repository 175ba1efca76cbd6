/*
 * Blurs a weight map into a separate plane, its window derived from the columns and then limited
 * by both dimensions.
 */
#include "fusion/weight_map_smooth.h"

#include <opencv2/imgproc.hpp>

#include "fusion/weight_map_windows.h"
#include "memory/plane_allocator.h"

namespace duolux {

void smoothWeightMap(cv::Mat& map) {
    if (map.empty()) return;
    const int side = fusionWindows(map.cols).smooth;
    const cv::Size window = fitWindowToImage(cv::Size(side, side), map.size());
    cv::Mat smoothed = planeInOwnMapping(map.size(), map.type());
    cv::GaussianBlur(map, smoothed, window, 0, 0, cv::BORDER_DEFAULT);
    // Rebinds this header only; other headers on the old buffer keep unsmoothed values.
    map = smoothed;
}

}  // namespace duolux
