/*
 * Finds where a small patch of the flash image best matches inside a window of the ambient image,
 * scoring by normalised correlation. matchKeypoint places and checks both rectangles, then takes
 * one of two routes: an 8 x 8 patch in an even, square window of up to 18 goes to the integer
 * search fastPatchSearch, everything else to OpenCV's matchTemplate. The integer search builds
 * integral images of the window and its squares, takes the cross sums from patchCrossSums, turns
 * both into per-position terms and scans those for the best ratio. Vector code fills whole groups
 * of four columns and the scalar form finishes each row, so the two must agree bit for bit.
 */
#include "registration/keypoint_matcher.h"

#include <cmath>
#include <cstring>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

namespace duolux {

namespace {

constexpr int kPatchPixels = int(kFastPatchSide * kFastPatchSide);
// One more than the largest window, for the zero row and column that let blockSum work at the
// edges without a special case.
constexpr int kIntegralSide = int(kFastSearchMaxSide) + 1;
constexpr int kMaxPositions = int(kFastSearchMaxSide - kFastPatchSide + 1);  // 11 a side

// Positions further out than this never meet a frame; rejecting them first keeps lrint and the
// rectangle arithmetic inside int (NaN and infinite predictions included).
constexpr float kPositionLimit = 1073741824.0f;

bool usablePosition(cv::Point2f p) {
    return std::fabs(p.x) < kPositionLimit && std::fabs(p.y) < kPositionLimit;
}

using Integral = uint32_t[kIntegralSide][kIntegralSide];

// Sum of the 8 x 8 block with top-left (x, y) from an integral image with a zero first row
// and column.
uint32_t blockSum(const Integral& integral, int x, int y) {
    const int s = int(kFastPatchSide);
    // The unsigned subtractions may wrap on the way, but the block's true sum fits in 32 bits, so
    // the result is exact.
    return integral[y + s][x + s] - integral[y][x + s] - integral[y + s][x] + integral[y][x];
}

// What the choice of the best candidate reads, per position oy * positions + ox: N, vS, and
// N^2 and vS in single precision.
struct CandidateTerms {
    // The arrays are packed with `positions` entries a row, not 11: a smaller window uses only the
    // first positions * positions entries and the rest stay unset.
    int32_t numerator[kMaxPositions * kMaxPositions];
    uint32_t variance[kMaxPositions * kMaxPositions];
    float numerator2[kMaxPositions * kMaxPositions];
    float varianceF[kMaxPositions * kMaxPositions];
};

// Fills columns fromX onwards of every row. The division by 64 truncates what is subtracted, so N
// and vS are the exact covariance and variance sums rounded up. A constant template or block
// divides exactly and gives N = 0, and a positive N implies that neither is constant, hence vS >
// 0.
void candidateTermsScalar(const Integral& integral, const Integral& integralSq,
                          const uint32_t* crossSums, uint32_t sumT, int positions, int fromX,
                          CandidateTerms& terms) {
    for (int oy = 0; oy < positions; ++oy)
        for (int ox = fromX; ox < positions; ++ox) {
            const uint32_t sumS = blockSum(integral, ox, oy);
            const uint32_t sumS2 = blockSum(integralSq, ox, oy);
            const int32_t numerator =
                int32_t(crossSums[oy * positions + ox]) - int32_t(sumT * sumS / 64u);
            const uint32_t vS = sumS2 - sumS * sumS / 64u;
            const int at = oy * positions + ox;
            terms.numerator[at] = numerator;
            terms.variance[at] = vS;
            // N and vS stay below 2^24 for 8-bit pixels, so both conversions to float are exact;
            // only the square can round.
            terms.numerator2[at] = float(numerator) * float(numerator);
            terms.varianceF[at] = float(vS);
        }
}

#if CV_SIMD128
// Four positions of a row at a time, with the same integer and single-precision operations.
// Returns the column reached in every row.
int candidateTermsVector(const Integral& integral, const Integral& integralSq,
                         const uint32_t* crossSums, uint32_t sumT, int positions,
                         CandidateTerms& terms) {
    const int s = int(kFastPatchSide);
    const cv::v_uint32x4 t = cv::v_setall_u32(sumT);
    // An even window side gives an odd number of positions, so a remainder is always left to the
    // scalar form: 11 positions give 8 here and 3 there.
    const int whole = positions & ~3;
    for (int oy = 0; oy < positions; ++oy)
        for (int ox = 0; ox < whole; ox += 4) {
            auto block = [&](const Integral& in) {
                return cv::v_load(&in[oy + s][ox + s]) - cv::v_load(&in[oy][ox + s]) -
                       cv::v_load(&in[oy + s][ox]) + cv::v_load(&in[oy][ox]);
            };
            const cv::v_uint32x4 sumS = block(integral), sumS2 = block(integralSq);
            // The product is at most 16320 * 16320, which fits in 32 bits, and the unsigned shift
            // by 6 equals the scalar division by 64.
            const cv::v_int32x4 numerator =
                cv::v_reinterpret_as_s32(cv::v_load(crossSums + oy * positions + ox)) -
                cv::v_reinterpret_as_s32((t * sumS) >> 6);
            const cv::v_uint32x4 vS = sumS2 - ((sumS * sumS) >> 6);
            const cv::v_float32x4 n = cv::v_cvt_f32(numerator);
            const int at = oy * positions + ox;
            cv::v_store(terms.numerator + at, numerator);
            cv::v_store(terms.variance + at, vS);
            cv::v_store(terms.numerator2 + at, n * n);
            // The lane conversion takes signed integers; vS is far below 2^31, so reading it as
            // signed keeps its value.
            cv::v_store(terms.varianceF + at, cv::v_cvt_f32(cv::v_reinterpret_as_s32(vS)));
        }
    return whole;
}
#endif

bool isConstant(const cv::Mat& m) {
    double lo = 0, hi = 0;
    cv::minMaxLoc(m, &lo, &hi);
    return lo == hi;
}

}  // namespace

void patchCrossSumsScalar(const uint8_t* templ, const uint8_t* window, unsigned side, int stride,
                          uint32_t* sums) {
    const int positions = int(side) - int(kFastPatchSide) + 1;
    for (int oy = 0; oy < positions; ++oy)
        for (int ox = 0; ox < positions; ++ox) {
            const uint8_t* candidate = window + oy * stride + ox;
            uint32_t sum = 0;
            for (int r = 0; r < int(kFastPatchSide); ++r)
                for (int c = 0; c < int(kFastPatchSide); ++c)
                    sum += uint32_t(templ[r * int(kFastPatchSide) + c]) * candidate[r * stride + c];
            sums[oy * positions + ox] = sum;
        }
}

void patchCrossSums(const uint8_t* templ, const uint8_t* window, unsigned side, int stride,
                    uint32_t* sums) {
#if CV_SIMD128
    // The template's rows widened to 16 bits once; each candidate is then 8 pairwise
    // multiply-adds of 16-bit lanes into 32 bits, integer sums equal to the scalar ones.
    cv::v_int16x8 rows[kFastPatchSide];
    for (unsigned r = 0; r < kFastPatchSide; ++r)
        rows[r] = cv::v_reinterpret_as_s16(cv::v_load_expand(templ + r * kFastPatchSide));
    const int positions = int(side) - int(kFastPatchSide) + 1;
    for (int oy = 0; oy < positions; ++oy)
        for (int ox = 0; ox < positions; ++ox) {
            const uint8_t* candidate = window + oy * stride + ox;
            cv::v_int32x4 sum = cv::v_setzero_s32();
            for (unsigned r = 0; r < kFastPatchSide; ++r) {
                // Bytes widened to 16 bits stay within 0 ... 255, so the signed reading is
                // harmless, and a pair of products is at most 130050, well inside a 32-bit lane.
                const cv::v_int16x8 w =
                    cv::v_reinterpret_as_s16(cv::v_load_expand(candidate + int(r) * stride));
                sum += cv::v_dotprod(rows[r], w);
            }
            sums[oy * positions + ox] = uint32_t(cv::v_reduce_sum(sum));
        }
#else
    patchCrossSumsScalar(templ, window, side, stride, sums);
#endif
}

PatchSearchResult fastPatchSearch(const uint8_t* templ, const uint8_t* window, unsigned side,
                                  uint16_t stride) {
    PatchSearchResult result;
    // This bound also keeps every index inside the fixed-size arrays below, which are dimensioned
    // for a side of 18.
    if (side < kFastPatchSide || side > kFastSearchMaxSide || (side & 1u) != 0) return result;
    const int n = int(side);
    const int positions = n - int(kFastPatchSide) + 1;  // 2d + 1

    uint32_t sumT = 0, sumT2 = 0;
    for (int i = 0; i < kPatchPixels; ++i) {
        sumT += templ[i];
        sumT2 += uint32_t(templ[i]) * templ[i];
    }

    Integral integral, integralSq;
    // Only the first side + 1 rows and columns are set; the block sums, vector loads included,
    // read no further.
    for (int x = 0; x <= n; ++x) integral[0][x] = integralSq[0][x] = 0;
    for (int y = 0; y < n; ++y) {
        const uint8_t* row = window + y * int(stride);
        uint32_t rowSum = 0, rowSumSq = 0;
        integral[y + 1][0] = integralSq[y + 1][0] = 0;
        for (int x = 0; x < n; ++x) {
            rowSum += row[x];
            rowSumSq += uint32_t(row[x]) * row[x];
            integral[y + 1][x + 1] = integral[y][x + 1] + rowSum;
            integralSq[y + 1][x + 1] = integralSq[y][x + 1] + rowSumSq;
        }
    }

    uint32_t crossSums[kMaxPositions * kMaxPositions];
    patchCrossSums(templ, window, side, int(stride), crossSums);
    CandidateTerms terms;
    int fromX = 0;
#if CV_SIMD128
    // The vector form covers columns 0 ... fromX - 1 of every row and the scalar call the rest, so
    // no term is read unset.
    fromX = candidateTermsVector(integral, integralSq, crossSums, sumT, positions, terms);
#endif
    candidateTermsScalar(integral, integralSq, crossSums, sumT, positions, fromX, terms);
    // The best window maximises N^2 / vS; the comparison is cross-multiplied in single
    // precision, so near-ties resolve by float rounding and exact ties keep the earlier window.
    int32_t bestN = 0;
    uint32_t bestVS = 0;
    float bestN2 = 0.0f, bestVSF = 0.0f;
    for (int oy = 0; oy < positions; ++oy) {
        for (int ox = 0; ox < positions; ++ox) {
            const int at = oy * positions + ox;
            // Squaring loses the sign, so negative correlations have to go before the comparison;
            // this also leaves only positive variances, which the cross-multiplication relies on.
            if (terms.numerator[at] <= 0) continue;
            const float n2 = terms.numerator2[at];
            // For example, N = 10, vS = 50 against a best of N = 6, vS = 20 compares 100 * 20 =
            // 2000 with 50 * 36 = 1800, and the new position wins.
            if (!result.found || n2 * bestVSF > terms.varianceF[at] * bestN2) {
                result.found = 1;
                result.offsetX = ox;
                result.offsetY = oy;
                bestN = terms.numerator[at];
                bestVS = terms.variance[at];
                bestN2 = n2;
                bestVSF = terms.varianceF[at];
            }
        }
    }
    // Because N is rounded up, a value of 1 can stand for any covariance above 0 and up to 1, too
    // little to count as a match. Only the winner is tested; no other position is tried in its
    // place.
    if (!result.found || bestN == 1) {
        result = PatchSearchResult();
        return result;
    }
    const uint32_t vT = sumT2 - sumT * sumT / 64u;
    const float product = float(bestVS) * float(vT);
    // With N = 300, vS = 400 and vT = 900 the root is 600 and q = 64, a correlation of 0.5. A
    // positive N makes both variances at least 1, so the root is never zero.
    const float q = 128.0f * float(bestN) / std::sqrt(product);
    result.score = int16_t(std::round(q));  // half away from zero
    return result;
}

int matchKeypoint(const cv::Mat& flash, const cv::Mat& ambient, cv::Point2f flashPosition,
                  cv::Point2f predictedPosition, double minScore, cv::Point2f* flashOut,
                  cv::Point2f* ambientOut, unsigned patchSize, unsigned searchSize) {
    if (flash.type() != CV_8UC1 || ambient.type() != CV_8UC1) return 0;
    if (patchSize == 0 || patchSize > 65535u || searchSize > 65535u) return 0;
    // Must come before the lrint calls, whose results would not be meaningful for NaN or huge
    // values.
    if (!usablePosition(flashPosition) || !usablePosition(predictedPosition)) return 0;
    const int a = int(patchSize);
    const int b = int(searchSize);

    // The half size is subtracted in single precision before rounding to nearest, ties to
    // even: a prediction of 10.5 starts its window at lrint(1.5) = 2, not at lrint(10.5) - 9.
    const int h = a / 2;
    const cv::Rect patch(int(std::lrint(flashPosition.x - float(h))),
                         int(std::lrint(flashPosition.y - float(h))), a, a);
    // The patch is never clipped: if any part lies outside the flash frame, the intersection
    // differs and the keypoint is dropped.
    if ((patch & cv::Rect(0, 0, flash.cols, flash.rows)) != patch) return 0;

    const int hb = b / 2;
    const cv::Rect search = cv::Rect(int(std::lrint(predictedPosition.x - float(hb))),
                                     int(std::lrint(predictedPosition.y - float(hb))), b, b) &
                            cv::Rect(0, 0, ambient.cols, ambient.rows);
    // After clipping the window must still hold one whole patch; a window entirely outside the
    // frame, or a searchSize of 0, ends here too.
    if (search.width < a || search.height < a) return 0;

    // Offsets count from the clipped window's corner, so adding search.x gives frame coordinates.
    // In an unclipped 18-pixel window an offset of 5 means no displacement from the rounded
    // prediction, and the reach is 5 pixels each way.
    int offsetX = 0, offsetY = 0;
    const int side = search.width;
    // Clipping decides the route: a window cut by 2 columns becomes 16 x 18 and takes the general
    // search, while one cut by 2 on both axes is 16 x 16 and stays here. The step is tested
    // because the stride is passed in 16 bits.
    if (a == int(kFastPatchSide) && search.height == side && (side & 1) == 0 &&
        side <= int(kFastSearchMaxSide) && ambient.step[0] <= 65535u) {
        uint8_t templ[kPatchPixels];  // the patch's rows, contiguous
        for (int r = 0; r < a; ++r)
            std::memcpy(templ + r * a, flash.ptr(patch.y + r) + patch.x, size_t(a));
        const PatchSearchResult found =
            fastPatchSearch(templ, ambient.ptr(search.y) + search.x, unsigned(side),
                            uint16_t(ambient.step[0]));
        if (!found.found) return 0;
        // The score is already rounded, so a correlation of 0.497 gives 63.6, becomes 64 and
        // passes a minimum of 0.5. Rounding N up can push weak-contrast scores above 128, and
        // those are refused.
        if (!(minScore * 128.0 <= double(found.score) && found.score <= 128)) return 0;
        offsetX = found.offsetX;
        offsetY = found.offsetY;
    } else {
        // The general search scores a constant template 1 everywhere; it carries no position,
        // and the integer search rejects it too.
        const cv::Mat templ = flash(patch).clone();
        if (isConstant(templ)) return 0;
        cv::Mat response;
        cv::matchTemplate(ambient(search), templ, response, cv::TM_CCOEFF_NORMED);
        double maxVal = 0;
        cv::Point maxLoc;
        cv::minMaxLoc(response, nullptr, &maxVal, nullptr, &maxLoc);
        // Written as a negation so that a NaN on either side counts as no match.
        if (!(maxVal >= minScore)) return 0;
        offsetX = maxLoc.x;
        offsetY = maxLoc.y;
    }
    *flashOut = cv::Point2f(float(patch.x + h), float(patch.y + h));
    *ambientOut = cv::Point2f(float(search.x + h + offsetX), float(search.y + h + offsetY));
    return 1;
}

}  // namespace duolux
