/*
 * Computes the per-row arithmetic of the registration check: horizontal sums of five, a running
 * vertical sum over those, and misalignment flags. The output of the row sums is what the column
 * step takes as its incoming and outgoing rows, and columnSums carries state from one output row
 * to the next, so rows have to be stepped in order. Each operation has a scalar range form and,
 * where the platform's lanes allow it, a vector form that stops at the last whole block and
 * returns the column it reached. The public function then lets the scalar form finish the row, so
 * both must perform the same operations in the same order to give equal bits.
 */
#include "registration/check_kernels.h"

#include <algorithm>

#include <opencv2/core/hal/intrin.hpp>

#include "engine/borders.h"
#include "registration/exact_lanes.h"

namespace duolux {

namespace {

constexpr int kRadius = 2;  // of the 5 x 5 box

// Taps that fall outside the row are folded back by mirrorIndex; the centre tap needs no folding
// because x is inside the row. The additions run left to right like the direct form, since another
// order could round differently.
double mirroredSum5(const float* s, int width, int x) {
    double sum = double(s[mirrorIndex(x - 2, width)]);
    sum += double(s[mirrorIndex(x - 1, width)]);
    sum += double(s[x]);
    sum += double(s[mirrorIndex(x + 1, width)]);
    sum += double(s[mirrorIndex(x + 2, width)]);
    return sum;
}

// The columns within two of an end mirror their taps; the others read them directly.
void rowSums5Range(const float* s, int width, int from, int to, double* sums) {
    // For a full row of width 10, inner is 2 and innerEnd is 8: columns 0, 1, 8 and 9 are mirrored
    // and 2 to 7 read directly. At width 3 innerEnd is 1, so the middle loop is empty and column 1
    // is written twice with the same value.
    const int inner = std::max(from, kRadius), innerEnd = std::min(to, width - kRadius);
    for (int x = from; x < std::min(to, inner); ++x) sums[x] = mirroredSum5(s, width, x);
    for (int x = inner; x < innerEnd; ++x) {
        double sum = double(s[x - 2]);
        sum += double(s[x - 1]);
        sum += double(s[x]);
        sum += double(s[x + 1]);
        sum += double(s[x + 2]);
        sums[x] = sum;
    }
    // The max keeps a range that starts beyond innerEnd, such as the remainder after a vector
    // pass, from stepping back before `from`.
    for (int x = std::max(from, innerEnd); x < to; ++x) sums[x] = mirroredSum5(s, width, x);
}

void columnStep5Range(double* columnSums, const double* incoming, const double* outgoing,
                      int from, int to, double scale, float* out) {
    // Between calls columnSums holds four rows; s briefly holds five, and the oldest is then taken
    // out. With every pixel 10 and a scale of 1/25, 200 + 50 gives s = 250, out is 10 and
    // columnSums returns to 200.
    for (int x = from; x < to; ++x) {
        const double s = columnSums[x] + incoming[x];
        out[x] = static_cast<float>(s * scale);
        columnSums[x] = s - outgoing[x];
    }
}

// A NaN correlation compares false and so raises no flag.
void flagsRange(const float* c, const float* sf, const float* sa, const uint8_t* hull,
                const uint8_t* warpedDark, uint8_t* dark, uint8_t* flag, int from, int to,
                float minDeviation, float minCorrelation) {
    for (int x = from; x < to; ++x) {
        dark[x] = uint8_t(dark[x] | warpedDark[x]);
        // The deviation test comes before the division, so a flat area takes correlation 1 instead
        // of a meaningless quotient. With c = 6, sf = 4 and sa = 3, j is 0.5, which is flagged
        // when minCorrelation is 0.6.
        const float j = (sf[x] < minDeviation || sa[x] < minDeviation) ? 1.0f
                                                                       : c[x] / (sf[x] * sa[x]);
        flag[x] = (j < minCorrelation && hull[x] == 0 && dark[x] == 0) ? 255 : 0;
    }
}

#if CV_SIMD128_64F
// Four columns at a time from column 2 while all five of their taps lie inside the row. Each
// source pair is converted to double once; a lane's five taps are the pairs and the pairs
// shifted by one (v_extract), added in the scalar form's order. Returns the column reached.
int rowSums5Vector(const float* s, int width, double* sums) {
    // The first block already reads columns 0 to 7, so a narrower row is left to the scalar form
    // from column 2 on. Columns 0 and 1 are never written here; the caller fills them.
    if (width < 4 + 2 * kRadius) return kRadius;
    const cv::v_float32x4 head = cv::v_load(s);
    cv::v_float64x2 q0 = cv::v_cvt_f64(head), q1 = cv::v_cvt_f64_high(head);  // columns 0-1, 2-3
    int x = kRadius;
    // At width 10 one block covers columns 2 to 5, the next would need column 11, and 6 is
    // returned.
    for (; x + 4 + kRadius <= width; x += 4) {
        // q0 ... q3 hold columns x - 2 ... x + 5 in pairs.
        const cv::v_float32x4 ahead = cv::v_load(s + x + kRadius);
        const cv::v_float64x2 q2 = cv::v_cvt_f64(ahead), q3 = cv::v_cvt_f64_high(ahead);
        // e0 holds columns x - 1 and x, e1 holds x + 1 and x + 2, e2 holds x + 3 and x + 4.
        const cv::v_float64x2 e0 = cv::v_extract<1>(q0, q1), e1 = cv::v_extract<1>(q1, q2);
        const cv::v_float64x2 e2 = cv::v_extract<1>(q2, q3);
        cv::v_store(sums + x, (((q0 + e0) + q1) + e1) + q2);
        cv::v_store(sums + x + 2, (((q1 + e1) + q2) + e2) + q3);
        // Columns x + 2 to x + 5 are the next block's x - 2 to x + 1, so they are not loaded
        // again.
        q0 = q2;
        q1 = q3;
    }
    return x;
}

// Two double pairs are stepped together because their products narrow into one register of four
// floats.
int columnStep5Vector(double* columnSums, const double* incoming, const double* outgoing,
                      int width, double scale, float* out) {
    const cv::v_float64x2 k = cv::v_setall_f64(scale);
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const cv::v_float64x2 a = cv::v_load(columnSums + x) + cv::v_load(incoming + x);
        const cv::v_float64x2 b = cv::v_load(columnSums + x + 2) + cv::v_load(incoming + x + 2);
        cv::v_store(out + x, cv::v_cvt_f32(a * k, b * k));
        cv::v_store(columnSums + x, a - cv::v_load(outgoing + x));
        cv::v_store(columnSums + x + 2, b - cv::v_load(outgoing + x + 2));
    }
    return x;
}
#endif

// Without lane division the scalar form, which divides only where both deviations are large
// enough, is the faster one.
#if DUOLUX_LANE_DIVISION
// Sixteen columns at a time: the comparisons and the quotient in float lanes (IEEE in every
// lane, NaN comparing false as in the scalar form), the masks packed to bytes. Returns the
// column reached.
int flagsVector(const float* c, const float* sf, const float* sa, const uint8_t* hull,
                const uint8_t* warpedDark, uint8_t* dark, uint8_t* flag, int width,
                float minDeviation, float minCorrelation) {
    const cv::v_float32x4 minDev = cv::v_setall_f32(minDeviation);
    const cv::v_float32x4 minCor = cv::v_setall_f32(minCorrelation);
    const cv::v_float32x4 one = cv::v_setall_f32(1.0f);
    const cv::v_uint8x16 zero = cv::v_setzero_u8();
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        cv::v_int32x4 low[4];
        for (int q = 0; q < 4; ++q) {
            const int at = x + 4 * q;
            const cv::v_float32x4 f = cv::v_load(sf + at), a = cv::v_load(sa + at);
            const cv::v_float32x4 flat = (f < minDev) | (a < minDev);
            // The division runs in flat lanes too, where it may give infinity or NaN; the select
            // discards that quotient.
            const cv::v_float32x4 j =
                cv::v_select(flat, one, cv::v_load(c + at) / (f * a));
            low[q] = cv::v_reinterpret_as_s32(j < minCor);
        }
        // The saturating packs keep -1 and 0 unchanged from 32 to 8 bits, so each true lane
        // becomes a byte of 255, in column order.
        const cv::v_uint8x16 lowCorrelation = cv::v_reinterpret_as_u8(
            cv::v_pack(cv::v_pack(low[0], low[1]), cv::v_pack(low[2], low[3])));
        const cv::v_uint8x16 d = cv::v_load(dark + x) | cv::v_load(warpedDark + x);
        cv::v_store(dark + x, d);
        const cv::v_uint8x16 keep = (cv::v_load(hull + x) == zero) & (d == zero);
        // Both operands are all-ones or all-zero bytes, so the AND yields the flag values 255 and
        // 0 directly.
        cv::v_store(flag + x, lowCorrelation & keep);
    }
    return x;
}
#endif

}  // namespace

void boxRowSums5Scalar(const float* row, int width, double* sums) {
    rowSums5Range(row, width, 0, width, sums);
}

// The vector pass starts at column 2, hence the separate scalar call for the first two columns.
// Without double lanes x stays 0 and the last call covers the whole row.
void boxRowSums5(const float* row, int width, double* sums) {
    int x = 0;
#if CV_SIMD128_64F
    x = rowSums5Vector(row, width, sums);
    rowSums5Range(row, width, 0, kRadius, sums);
#endif
    rowSums5Range(row, width, x, width, sums);
}

void boxColumnStep5Scalar(double* columnSums, const double* incoming, const double* outgoing,
                          int width, double scale, float* out) {
    columnStep5Range(columnSums, incoming, outgoing, 0, width, scale, out);
}

// At width 10 the vector form takes columns 0 to 7 and the scalar form the last two. No column may
// be stepped twice, as that would add its incoming row again.
void boxColumnStep5(double* columnSums, const double* incoming, const double* outgoing,
                    int width, double scale, float* out) {
    int x = 0;
#if CV_SIMD128_64F
    x = columnStep5Vector(columnSums, incoming, outgoing, width, scale, out);
#endif
    columnStep5Range(columnSums, incoming, outgoing, x, width, scale, out);
}

void correlationFlagsRowScalar(const float* c, const float* sf, const float* sa,
                               const uint8_t* hull, const uint8_t* warpedDark, uint8_t* dark,
                               uint8_t* flag, int width, float minDeviation, float minCorrelation) {
    flagsRange(c, sf, sa, hull, warpedDark, dark, flag, 0, width, minDeviation, minCorrelation);
}

// At width 40 the lanes cover 32 columns and the scalar form the remaining 8.
void correlationFlagsRow(const float* c, const float* sf, const float* sa, const uint8_t* hull,
                         const uint8_t* warpedDark, uint8_t* dark, uint8_t* flag, int width,
                         float minDeviation, float minCorrelation) {
    int x = 0;
#if DUOLUX_LANE_DIVISION
    x = flagsVector(c, sf, sa, hull, warpedDark, dark, flag, width, minDeviation, minCorrelation);
#endif
    flagsRange(c, sf, sa, hull, warpedDark, dark, flag, x, width, minDeviation, minCorrelation);
}

}  // namespace duolux
