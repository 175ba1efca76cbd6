#include "fusion/weight_map_smooth.h"

#include <opencv2/imgproc.hpp>

#include "fusion/weight_map_windows.h"

namespace duolux {

void smoothWeightMap(cv::Mat& map) {
    if (map.empty()) return;
    const int side = fusionWindows(map.cols).smooth;
    const cv::Size window = fitWindowToImage(cv::Size(side, side), map.size());
    cv::GaussianBlur(map, map, window, 0, 0, cv::BORDER_DEFAULT);
}

}  // namespace duolux
