// A plain computation of the library's box mean, for the tests of the box filter and of the
// stages that use it: mirrored window sums, then the fixed-point normalisation and its two
// column ranges.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/borders.h"

namespace duolux::test {

// Window sums over mirrored indices, horizontal then vertical, one per pixel.
inline std::vector<uint32_t> mirroredWindowSums(const cv::Mat& src, int kw, int kh) {
    const int rows = src.rows, cols = src.cols;
    std::vector<uint32_t> horizontal(static_cast<size_t>(rows) * cols), sums(horizontal.size());
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            uint32_t s = 0;
            for (int t = x - kw / 2; t <= x + kw / 2; ++t) s += src.at<uchar>(y, mirrorIndex(t, cols));
            horizontal[static_cast<size_t>(y) * cols + x] = s;
        }
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            uint32_t s = 0;
            for (int t = y - kh / 2; t <= y + kh / 2; ++t)
                s += horizontal[static_cast<size_t>(mirrorIndex(t, rows)) * cols + x];
            sums[static_cast<size_t>(y) * cols + x] = s;
        }
    return sums;
}

// The box mean written plainly: the window sums, then the normalisation and the two column
// ranges of the kernel. `strict` chooses 2^i > area (streamed) or >= (whole image).
inline cv::Mat referenceBoxMean(const cv::Mat& src, int kw, int kh, bool strict) {
    const int64_t area = int64_t(kw) * kh;
    int shift = 0, scale = 0;
    if (area > 1) {
        int i = 1;
        while (strict ? (int64_t(1) << i) <= area : (int64_t(1) << i) < area) ++i;
        shift = i > 7 ? i - 7 : 0;
        scale = static_cast<int16_t>(int(0.5f + float(1 << shift) / float(area) * 32768.0f));
    }
    const std::vector<uint32_t> sums = mirroredWindowSums(src, kw, kh);
    cv::Mat dst(src.size(), CV_8UC1);
    const int body = src.cols & ~7;
    for (int y = 0; y < src.rows; ++y)
        for (int x = 0; x < src.cols; ++x) {
            const uint32_t V = sums[static_cast<size_t>(y) * src.cols + x];
            int64_t mean;
            if (area <= 1) {
                mean = V;
            } else if (x < body) {
                const uint32_t t = shift > 0 ? (V + (1u << (shift - 1))) >> shift : V;
                mean = (int64_t(int16_t(uint16_t(t))) * scale + (1 << 14)) >> 15;
            } else {
                mean = (int64_t(V >> shift) * scale + (1 << 14)) >> 15;
            }
            dst.at<uchar>(y, x) = static_cast<uchar>(std::min<int64_t>(255, std::max<int64_t>(0, mean)));
        }
    return dst;
}

// The exact mean over the same mirrored window, rounded.
inline cv::Mat exactBoxMean(const cv::Mat& src, int kw, int kh) {
    const std::vector<uint32_t> sums = mirroredWindowSums(src, kw, kh);
    cv::Mat dst(src.size(), CV_8UC1);
    for (int y = 0; y < src.rows; ++y)
        for (int x = 0; x < src.cols; ++x)
            dst.at<uchar>(y, x) = cv::saturate_cast<uchar>(
                double(sums[static_cast<size_t>(y) * src.cols + x]) / (double(kw) * kh));
    return dst;
}

}  // namespace duolux::test
