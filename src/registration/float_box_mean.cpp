#include "registration/float_box_mean.h"

#include <vector>

#include <opencv2/imgproc.hpp>

#include "engine/borders.h"
#include "registration/check_kernels.h"

namespace duolux {

namespace {

constexpr int kRadius = 2;
constexpr int kSide = 2 * kRadius + 1;

}  // namespace

void boxMean5x5(const cv::Mat& src, cv::Mat& dst) {
    cv::Size whole;
    cv::Point offset;
    const bool floats = src.type() == CV_32FC1 && !src.empty();
    if (floats) src.locateROI(whole, offset);
    if (!floats || offset.x != 0 || src.cols != whole.width || src.cols < kSide ||
        whole.height < kSide || src.data == dst.data) {
        cv::blur(src, dst, cv::Size(kSide, kSide), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
        return;
    }
    dst.create(src.size(), CV_32FC1);
    const int width = src.cols;
    const std::ptrdiff_t stride = std::ptrdiff_t(src.step[0] / sizeof(float));
    // Row j of the whole plane (the band starts at row offset.y), mirrored at its ends.
    auto planeRow = [&](int j) {
        return src.ptr<float>(0) + std::ptrdiff_t(mirrorIndex(j, whole.height) - offset.y) * stride;
    };
    // The row sums of the five source rows an output row reads, in a ring by source row, and
    // the running column sums after them.
    std::vector<double> buffer(size_t(kSide + 1) * size_t(width), 0.0);
    double* columnSums = buffer.data() + size_t(kSide) * size_t(width);
    auto rowSums = [&](int j) {
        return buffer.data() + size_t(((j % kSide) + kSide) % kSide) * size_t(width);
    };
    const int top = offset.y;
    for (int j = top - kRadius; j < top + kRadius; ++j) {
        double* sums = rowSums(j);
        boxRowSums5(planeRow(j), width, sums);
        for (int x = 0; x < width; ++x) columnSums[x] += sums[x];
    }
    const double scale = 1.0 / double(kSide * kSide) * (1 + 1e-16);
    for (int y = 0; y < src.rows; ++y) {
        const int j = top + y;
        double* incoming = rowSums(j + kRadius);
        boxRowSums5(planeRow(j + kRadius), width, incoming);
        boxColumnStep5(columnSums, incoming, rowSums(j - kRadius), width, scale,
                       dst.ptr<float>(y));
    }
}

}  // namespace duolux
