#include "registration/perspective_rows.h"

#include <algorithm>
#include <climits>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

namespace duolux {

namespace {

// OpenCV's warp forms positions in blocks of about this many pixels, and remaps as many rows
// of scratch at a time here.
constexpr int kBlockSide = 32;
constexpr int kScratchRows = 16;

// Only where the lanes' rounding of doubles is cv::saturate_cast's (ties to even): on x86.
// NEON's universal rounding of doubles takes ties away from zero.
#if CV_SIMD128_64F && CV_SSE2
#define DUOLUX_POSITION_LANES 1
#else
#define DUOLUX_POSITION_LANES 0
#endif

#if DUOLUX_POSITION_LANES
// Two lanes of doubles at a time, four pairs a step: every operation of the scalar form in the
// same order and precision, the minimum taken before the maximum with the value first (a NaN
// then becomes INT_MAX, as the scalar comparisons make it), rounding to nearest even as
// cv::saturate_cast<int> of a double does. Returns the pixel reached.
int perspectivePositionsVector(const double* h, double X0, double Y0, double W0, int count,
                               short* xy, ushort* alpha) {
    const cv::v_float64x2 m0 = cv::v_setall_f64(h[0]), m3 = cv::v_setall_f64(h[3]),
                          m6 = cv::v_setall_f64(h[6]);
    const cv::v_float64x2 x0 = cv::v_setall_f64(X0), y0 = cv::v_setall_f64(Y0),
                          w0 = cv::v_setall_f64(W0);
    const cv::v_float64x2 tab = cv::v_setall_f64(double(cv::INTER_TAB_SIZE)),
                          zero = cv::v_setzero_f64();
    const cv::v_float64x2 lo = cv::v_setall_f64(double(INT_MIN)),
                          hi = cv::v_setall_f64(double(INT_MAX));
    const cv::v_int32x4 fraction = cv::v_setall_s32(cv::INTER_TAB_SIZE - 1);
    int x1 = 0;
    for (; x1 + 8 <= count; x1 += 8) {
        cv::v_int32x4 X[2], Y[2];
        for (int q = 0; q < 2; ++q) {
            cv::v_float64x2 fx[2], fy[2];
            for (int k = 0; k < 2; ++k) {
                const double first = double(x1 + 4 * q + 2 * k);
                const cv::v_float64x2 xs(first, first + 1.0);
                cv::v_float64x2 w = w0 + m6 * xs;
                w = cv::v_select(w == zero, zero, tab / w);
                fx[k] = cv::v_max(cv::v_min((x0 + m0 * xs) * w, hi), lo);
                fy[k] = cv::v_max(cv::v_min((y0 + m3 * xs) * w, hi), lo);
            }
            X[q] = cv::v_round(fx[0], fx[1]);
            Y[q] = cv::v_round(fy[0], fy[1]);
        }
        const cv::v_int16x8 px = cv::v_pack(X[0] >> cv::INTER_BITS, X[1] >> cv::INTER_BITS);
        const cv::v_int16x8 py = cv::v_pack(Y[0] >> cv::INTER_BITS, Y[1] >> cv::INTER_BITS);
        cv::v_store_interleave(xy + 2 * x1, px, py);
        const cv::v_int32x4 a0 = ((Y[0] & fraction) << cv::INTER_BITS) + (X[0] & fraction);
        const cv::v_int32x4 a1 = ((Y[1] & fraction) << cv::INTER_BITS) + (X[1] & fraction);
        cv::v_store(alpha + x1, cv::v_reinterpret_as_u16(cv::v_pack(a0, a1)));
    }
    return x1;
}
#endif

}  // namespace

void perspectivePositionsScalar(const double* h, double X0, double Y0, double W0, int from,
                                int count, short* xy, ushort* alpha) {
    const int tab = cv::INTER_TAB_SIZE;
    for (int x1 = from; x1 < count; ++x1) {
        double W = W0 + h[6] * x1;
        W = W != 0.0 ? tab / W : 0.0;
        const double fX =
            std::max(double(INT_MIN), std::min(double(INT_MAX), (X0 + h[0] * x1) * W));
        const double fY =
            std::max(double(INT_MIN), std::min(double(INT_MAX), (Y0 + h[3] * x1) * W));
        const int X = cv::saturate_cast<int>(fX), Y = cv::saturate_cast<int>(fY);
        xy[2 * x1] = cv::saturate_cast<short>(X >> cv::INTER_BITS);
        xy[2 * x1 + 1] = cv::saturate_cast<short>(Y >> cv::INTER_BITS);
        alpha[x1] = ushort((Y & (tab - 1)) * tab + (X & (tab - 1)));
    }
}

void perspectivePositions(const double* h, double X0, double Y0, double W0, int count,
                          short* xy, ushort* alpha) {
    int from = 0;
#if DUOLUX_POSITION_LANES
    from = perspectivePositionsVector(h, X0, Y0, W0, count, xy, alpha);
#endif
    perspectivePositionsScalar(h, X0, Y0, W0, from, count, xy, alpha);
}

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

    cv::Mat xy(std::min(kScratchRows, y1 - y0), width, CV_16SC2);
    cv::Mat alpha(xy.rows, width, CV_16UC1);
    for (int top = y0; top < y1; top += xy.rows) {
        const int rows = std::min(xy.rows, y1 - top);
        for (int r = 0; r < rows; ++r) {
            const int y = top + r;
            short* p = xy.ptr<short>(r);
            ushort* a = alpha.ptr<ushort>(r);
            for (int x = 0; x < width; x += blockWidth) {
                const double X0 = h[0] * x + h[1] * y + h[2];
                const double Y0 = h[3] * x + h[4] * y + h[5];
                const double W0 = h[6] * x + h[7] * y + h[8];
                perspectivePositions(h, X0, Y0, W0, std::min(blockWidth, width - x), p + 2 * x,
                                     a + x);
            }
        }
        cv::Mat band = dst.rowRange(top, top + rows);
        cv::remap(src, band, xy.rowRange(0, rows), alpha.rowRange(0, rows), cv::INTER_LINEAR,
                  cv::BORDER_CONSTANT, cv::Scalar(0));
    }
}

}  // namespace duolux
