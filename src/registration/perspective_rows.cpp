#include "registration/perspective_rows.h"

#include <algorithm>
#include <climits>

#include <opencv2/imgproc.hpp>

namespace duolux {

namespace {

// OpenCV's warp forms positions in blocks of about this many pixels, and remaps as many rows
// of scratch at a time here.
constexpr int kBlockSide = 32;
constexpr int kScratchRows = 16;

}  // namespace

void warpPerspectiveRows(const cv::Mat& src, cv::Mat& dst, const cv::Mat& M, int y0, int y1) {
    y0 = std::max(y0, 0);
    y1 = std::min(y1, dst.rows);
    if (y1 <= y0 || dst.cols <= 0) return;
    CV_Assert(src.type() == CV_8UC1 && dst.type() == CV_8UC1 && M.type() == CV_64FC1 &&
              M.rows == 3 && M.cols == 3);
    const double* m = M.ptr<double>(0);
    const double h[9] = {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]};
    const int width = dst.cols, height = dst.rows;
    // The column blocks of the destination: blockWidth columns each, from column 0.
    const int blockHeight = std::min(kBlockSide / 2, height);
    const int blockWidth = std::min(kBlockSide * kBlockSide / blockHeight, width);
    const int tab = cv::INTER_TAB_SIZE;

    cv::Mat xy(std::min(kScratchRows, y1 - y0), width, CV_16SC2);
    cv::Mat alpha(xy.rows, width, CV_16UC1);
    for (int top = y0; top < y1; top += xy.rows) {
        const int rows = std::min(xy.rows, y1 - top);
        for (int r = 0; r < rows; ++r) {
            const int y = top + r;
            short* p = xy.ptr<short>(r);
            ushort* a = alpha.ptr<ushort>(r);
            for (int x = 0; x < width; x += blockWidth) {
                const int bw = std::min(blockWidth, width - x);
                const double X0 = h[0] * x + h[1] * y + h[2];
                const double Y0 = h[3] * x + h[4] * y + h[5];
                const double W0 = h[6] * x + h[7] * y + h[8];
                for (int x1 = 0; x1 < bw; ++x1) {
                    double W = W0 + h[6] * x1;
                    W = W != 0.0 ? tab / W : 0.0;
                    const double fX =
                        std::max(double(INT_MIN), std::min(double(INT_MAX), (X0 + h[0] * x1) * W));
                    const double fY =
                        std::max(double(INT_MIN), std::min(double(INT_MAX), (Y0 + h[3] * x1) * W));
                    const int X = cv::saturate_cast<int>(fX), Y = cv::saturate_cast<int>(fY);
                    p[2 * (x + x1)] = cv::saturate_cast<short>(X >> cv::INTER_BITS);
                    p[2 * (x + x1) + 1] = cv::saturate_cast<short>(Y >> cv::INTER_BITS);
                    a[x + x1] = ushort((Y & (tab - 1)) * tab + (X & (tab - 1)));
                }
            }
        }
        cv::Mat band = dst.rowRange(top, top + rows);
        cv::remap(src, band, xy.rowRange(0, rows), alpha.rowRange(0, rows), cv::INTER_LINEAR,
                  cv::BORDER_CONSTANT, cv::Scalar(0));
    }
}

}  // namespace duolux
