// Row kernels of the enlargement of 8-bit one-channel planes with the bytes of cv::resize:
// bilinear (INTER_LINEAR, OpenCV's fixed-point path) and nearest neighbour (INTER_NEAREST).
// The tables are built once per call; each output row is then one or two kernel calls, so the
// rows can be spread over the workers.
#pragma once

#include <cstdint>

namespace duolux {

// The two source samples of one output position and their 11-bit weights (they sum to about
// 2048: each is rounded on its own).
struct LinearTap {
    int32_t first, second;
    int16_t w0, w1;
};

// Taps of the columns of a bilinear resize from `srcSize` to `dstSize` columns. The position
// of output x is (x + 0.5) * scale - 0.5 in single precision, scale = 1 / (dst / src) in
// double; a position before the first column or at or past the last takes that column alone
// with the weights (2048, 0).
void linearColumnTaps(int srcSize, int dstSize, LinearTap* taps);

// Taps of the rows: the same positions, but the weights keep the fraction of a position
// outside the rows, whose two samples are then both the nearest edge row.
void linearRowTaps(int srcSize, int dstSize, LinearTap* taps);

// Horizontal pass over output columns [from, to) of one source row: the weighted pair of
// samples, shifted right by 4 (at most 32655, what the vertical pass reads).
void linearResizeRowH(const uint8_t* src, const LinearTap* taps, int from, int to, int16_t* out);

// Vertical pass over columns [from, to) of the two horizontal rows of a row tap:
// out = ((w0 * h0 >> 16) + (w1 * h1 >> 16) + 2) >> 2, each product's high half truncated apart.
void linearResizeRowV(const int16_t* h0, const int16_t* h1, int16_t w0, int16_t w1, int from,
                      int to, uint8_t* out);
// The plain form of linearResizeRowV, which its vector body reproduces.
void linearResizeRowVScalar(const int16_t* h0, const int16_t* h1, int16_t w0, int16_t w1,
                            int from, int to, uint8_t* out);

// Source index of each of `dstSize` nearest-neighbour outputs: floor(x / (dst / src)) in
// double, at most srcSize - 1.
void nearestIndices(int srcSize, int dstSize, int32_t* indices);

// Output columns [from, to) of a nearest-neighbour row: out[x] = src[columns[x]].
void nearestResizeRow(const uint8_t* src, const int32_t* columns, int from, int to, uint8_t* out);

}  // namespace duolux
