#include "resize/nearest_2byte.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace duolux {

void resizeNearest2Byte(const cv::Mat& src, cv::Mat& dst, cv::Size dsize) {
    CV_Assert(src.elemSize() == 2 && !src.empty() && dsize.width > 0 && dsize.height > 0);
    dst.create(dsize, src.type());
    // The scales and their inverses in the same double steps as cv::resize, so that every
    // floor lands on the same side.
    const double ifx = 1. / (double(dsize.width) / src.cols);
    const double ify = 1. / (double(dsize.height) / src.rows);
    std::vector<int> columns(static_cast<size_t>(dsize.width));
    for (int x = 0; x < dsize.width; ++x) columns[size_t(x)] = std::min(cvFloor(x * ifx), src.cols - 1);
    int previous = -1;
    for (int y = 0; y < dsize.height; ++y) {
        const int sy = std::min(cvFloor(y * ify), src.rows - 1);
        uint8_t* out = dst.ptr<uint8_t>(y);
        if (sy == previous) {
            // An enlarged row repeats the one above it.
            std::memcpy(out, dst.ptr<uint8_t>(y - 1), size_t(dsize.width) * 2);
            continue;
        }
        const uint8_t* in = src.ptr<uint8_t>(sy);
        for (int x = 0; x < dsize.width; ++x)
            std::memcpy(out + 2 * x, in + 2 * columns[size_t(x)], 2);
        previous = sy;
    }
}

}  // namespace duolux
