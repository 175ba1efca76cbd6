/*
 * Marks places where both brightness ratios have a strong edge. The two ratio planes are blurred,
 * reduced to gradient magnitudes, floored and multiplied, and the thresholded product is then
 * cleaned by erosion and widened by a box blur.
 */
#include "fusion/weight_map_ratio_edges.h"

#include <opencv2/imgproc.hpp>

#include "fusion/weight_map_box_blur.h"
#include "fusion/weight_map_gradients.h"
#include "fusion/weight_map_windows.h"
#include "memory/plane_allocator.h"

namespace duolux {

namespace {

constexpr double kFlashOverAmbientFloor = 0.35;
constexpr double kAmbientOverFlashFloor = 0.45;
constexpr double kEdgeProductThreshold = 0.75;
const cv::Size kRatioBlur(5, 5);

}  // namespace

void regularisedRatioRow(const float* flash, const float* ambient, int n, float* raf,
                         float* rfa) {
    for (int x = 0; x < n; ++x) {
        // The 1 keeps q at 1 or more for non-negative input, so two black pixels give 0 / 1. For A
        // = 2, F = 8, q is 17, raf 0.24 and rfa 3.76.
        const float q = 1.0f + ambient[x] * flash[x];
        raf[x] = ambient[x] * ambient[x] / q;
        rfa[x] = flash[x] * flash[x] / q;
    }
}

void ratioEdgeMask(const cv::Mat& flash, const cv::Mat& ambient, cv::Mat& mask) {
    cv::Mat raf = planeInOwnMapping(flash.size(), CV_32FC1);
    cv::Mat rfa = planeInOwnMapping(flash.size(), CV_32FC1);
    for (int y = 0; y < flash.rows; ++y)
        regularisedRatioRow(flash.ptr<float>(y), ambient.ptr<float>(y), flash.cols,
                            raf.ptr<float>(y), rfa.ptr<float>(y));
    cv::Mat smoothRaf = planeInOwnMapping(flash.size(), CV_32FC1);
    cv::Mat smoothRfa = planeInOwnMapping(flash.size(), CV_32FC1);
    cv::GaussianBlur(raf, smoothRaf, kRatioBlur, 0, 0, cv::BORDER_DEFAULT);
    cv::GaussianBlur(rfa, smoothRfa, kRatioBlur, 0, 0, cv::BORDER_DEFAULT);
    raf.release();
    rfa.release();

    cv::Mat gfa, gaf;
    gradientMagnitude(smoothRfa, gfa);
    gradientMagnitude(smoothRaf, gaf);
    // The floors must come before the product: magnitudes 0.3 and 10 would multiply to 3 and pass,
    // but 0.3 becomes 0 here. THRESH_TOZERO ignores the second floor argument.
    cv::threshold(gfa, gfa, kFlashOverAmbientFloor, kFlashOverAmbientFloor, cv::THRESH_TOZERO);
    cv::threshold(gaf, gaf, kAmbientOverFlashFloor, kAmbientOverFlashFloor, cv::THRESH_TOZERO);
    cv::Mat product = planeInOwnMapping(flash.size(), CV_32FC1);
    cv::multiply(gfa, gaf, product, 1.0, -1);

    cv::Mat marked = planeInOwnMapping(flash.size(), CV_8UC1);
    cv::compare(product, kEdgeProductThreshold, marked, cv::CMP_GT);
    const cv::Mat cross = cv::Mat::ones(3, 3, CV_8U);
    // The kernel is a full 3 x 3 square, so a pixel stays only if all its neighbours inside the
    // image are marked.
    cv::erode(marked, marked, cross, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
              cv::morphologyDefaultBorderValue());
    const int grow = fusionWindows(flash.cols).grow;
    boxBlur(marked, marked, cv::Size(grow, grow));
    cv::Mat out = planeInOwnMapping(flash.size(), CV_8UC1);
    // Every mean that did not round to 0 becomes 255 again, which makes blur and compare together
    // a dilation.
    cv::compare(marked, 0.0, out, cv::CMP_GT);
    mask = out;
}

}  // namespace duolux
