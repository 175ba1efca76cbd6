/*
 * Averages a plane over a window into a fresh buffer, picking the library's fixed-point filter or
 * cv::blur by pixel type, and rebinds the destination last.
 */
#include "fusion/weight_map_box_blur.h"

#include <opencv2/imgproc.hpp>

#include "exposure/box_filter.h"
#include "fusion/weight_map_windows.h"
#include "memory/plane_allocator.h"

namespace duolux {

void boxBlur(const cv::Mat& src, cv::Mat& dst, cv::Size size) {
    if (src.type() != CV_8UC1) {
        cv::Mat out = planeInOwnMapping(src.size(), src.type());
        cv::blur(src, out, size, cv::Point(-1, -1), cv::BORDER_DEFAULT);
        dst = out;
        return;
    }
    cv::Mat out = planeInOwnMapping(src.size(), CV_8UC1);
    if (!src.empty()) {
        // The box filter's mirrored sums are only defined for windows inside the image.
        const cv::Size window = fitWindowToImage(size, src.size());
        boxFilterImage(src.data, src.cols, src.rows, static_cast<int>(src.step), window.width,
                       window.height, out.data, static_cast<int>(out.step));
    }
    // Only the header is assigned, after all reads of `src`; filtering straight into `dst` would
    // break callers that pass one Mat twice.
    dst = out;
}

}  // namespace duolux
