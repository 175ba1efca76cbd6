// Rows of an 8-bit perspective warp with bilinear interpolation, any band of them on its own.
#pragma once

#include <opencv2/core.hpp>

namespace duolux {

// Rows y0 ... y1 - 1 of cv::warpPerspective(src, dst, M, dst.size(),
// cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, 0) for the CV_8UC1 planes `src`
// and `dst` (already allocated) and `M` (3 x 3 CV_64FC1, destination to source), the same bytes.
// OpenCV forms each pixel's fixed-point source position from its destination coordinates and
// the blocks of columns it cuts the destination into (which depend only on the destination's
// size), then interpolates through its table; the positions are formed here the same way and
// interpolated by cv::remap, so bands of rows can run on different workers.
void warpPerspectiveRows(const cv::Mat& src, cv::Mat& dst, const cv::Mat& M, int y0, int y1);

// The positions of `count` destination pixels x1 = 0 ... count - 1 of a block of columns, for
// `h` (the 3 x 3 matrix, row-major) and the block's first pixel at X0, Y0, W0: the source
// position in whole pixels (x, y pairs) and the table index of its fractions, as OpenCV's warp
// forms them. The vector body (x86) computes eight pixels a step in double precision with the
// same operations; the scalar form is its definition.
void perspectivePositions(const double* h, double X0, double Y0, double W0, int count,
                          short* xy, ushort* alpha);
void perspectivePositionsScalar(const double* h, double X0, double Y0, double W0, int from,
                                int count, short* xy, ushort* alpha);

// Whether warpPerspectiveRows gives cv::warpPerspective's bytes on this architecture. OpenCV's
// AArch64 build forms the positions with fused multiply-adds in a vector loop of its own, which
// these rows do not reproduce; there the whole warp is OpenCV's.
#if defined(__aarch64__)
constexpr bool kPerspectiveRowsAsOpenCV = false;
#else
constexpr bool kPerspectiveRowsAsOpenCV = true;
#endif

}  // namespace duolux
