/*
 * Converts between BGR images and NV21 planes, and moves those planes to and from packed files.
 * Chroma is halved on the way in and stretched back to the luma size on the way out. V stays ahead
 * of U throughout, which matches OpenCV's Cr before Cb order.
 */
#include "nv21_io.h"

#include <fstream>
#include <iterator>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace duolux::tools {

Nv21Frame nv21FromBgr(const cv::Mat& bgr) {
    cv::Mat ycrcb;
    cv::cvtColor(bgr, ycrcb, cv::COLOR_BGR2YCrCb);
    std::vector<cv::Mat> planes;
    cv::split(ycrcb, planes);
    Nv21Frame frame;
    frame.y = planes[0];
    // An odd last column or row keeps its luma but gives no chroma: a 5x3 image uses a 4x2 area
    // and yields 2x1 pairs. The exact factor of two makes INTER_AREA a plain block mean.
    const cv::Rect even(0, 0, 2 * (bgr.cols / 2), 2 * (bgr.rows / 2));
    const cv::Size half(bgr.cols / 2, bgr.rows / 2);
    cv::Mat v, u;
    cv::resize(planes[1](even), v, half, 0, 0, cv::INTER_AREA);
    cv::resize(planes[2](even), u, half, 0, 0, cv::INTER_AREA);
    cv::merge(std::vector<cv::Mat>{v, u}, frame.vu);
    return frame;
}

cv::Mat bgrFromNv21(const cv::Mat& y, const cv::Mat& vu) {
    std::vector<cv::Mat> vAndU;
    cv::split(vu, vAndU);
    cv::Mat v, u;
    // Sizing by the luma plane also covers an odd last column or row.
    cv::resize(vAndU[0], v, y.size(), 0, 0, cv::INTER_NEAREST);
    cv::resize(vAndU[1], u, y.size(), 0, 0, cv::INTER_NEAREST);
    cv::Mat ycrcb, bgr;
    cv::merge(std::vector<cv::Mat>{y, v, u}, ycrcb);
    cv::cvtColor(ycrcb, bgr, cv::COLOR_YCrCb2BGR);
    return bgr;
}

Nv21Frame readRawNv21(const std::string& path, int width, int height, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path;
        return {};
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    const size_t lumaBytes = size_t(width) * size_t(height);
    // For 5x3 this is 1 * 4 = 4 bytes after 15 of luma, 19 in total.
    const size_t chromaBytes = size_t(height / 2) * size_t(2 * (width / 2));
    if (bytes.size() != lumaBytes + chromaBytes) {
        error = path + ": " + std::to_string(bytes.size()) + " bytes, but a " +
                std::to_string(width) + "x" + std::to_string(height) + " NV21 frame has " +
                std::to_string(lumaBytes + chromaBytes);
        return {};
    }
    Nv21Frame frame;
    // The Mat only wraps the buffer, which dies on return, so the clone is needed.
    frame.y = cv::Mat(height, width, CV_8UC1, const_cast<char*>(bytes.data())).clone();
    frame.vu = cv::Mat(height / 2, width / 2, CV_8UC2,
                       const_cast<char*>(bytes.data()) + lumaBytes)
                   .clone();
    return frame;
}

bool writeRawNv21(const std::string& path, const cv::Mat& y, const cv::Mat& vu) {
    std::ofstream file(path, std::ios::binary);
    // Writing row by row leaves out any padding between the Mat's rows.
    for (int r = 0; r < y.rows && file; ++r)
        file.write(reinterpret_cast<const char*>(y.ptr(r)), y.cols);
    for (int r = 0; r < vu.rows && file; ++r)
        file.write(reinterpret_cast<const char*>(vu.ptr(r)), 2 * vu.cols);
    return bool(file);
}

}  // namespace duolux::tools
