#include "registration/fast9.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

namespace duolux {

namespace {

constexpr int kCircle = 16;
constexpr int kArc = 9;
constexpr int kMinBorder = 3;

// The radius-3 circle, p0 ... p15, (dx, dy) with y growing downwards.
constexpr int kCircleDx[kCircle] = {0, 1, 2, 3, 3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1};
constexpr int kCircleDy[kCircle] = {3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1, 0, 1, 2, 3};

// Diametrically opposite pairs: an arc of 9 of the 16 pixels holds one pixel of every pair.
constexpr int kPairs[8][2] = {{0, 8}, {1, 9}, {15, 7}, {2, 10}, {14, 6}, {3, 11}, {13, 5}, {4, 12}};

void loadCircle(const uint8_t* pixel, int stride, int* v) {
    for (int k = 0; k < kCircle; ++k) v[k] = pixel[kCircleDy[k] * stride + kCircleDx[k]];
}

// True when the 16-bit cyclic mask holds 9 consecutive set bits.
bool hasArc(uint32_t bits) {
    const uint32_t doubled = bits | (bits << kCircle);
    uint32_t run = doubled;
    for (int k = 1; k < kArc; ++k) run &= doubled >> k;
    return (run & 0xFFFFu) != 0;
}

uint8_t prefilterPixel(const uint8_t* p, int stride, int t8) {
    const int c = p[0];
    const int lo = std::max(c - t8, 0);
    const int hi = std::min(c + t8, 255);
    for (const auto& pair : kPairs) {
        const int a = p[kCircleDy[pair[0]] * stride + kCircleDx[pair[0]]];
        const int b = p[kCircleDy[pair[1]] * stride + kCircleDx[pair[1]]];
        if (!(std::min(a, b) < lo || std::max(a, b) > hi)) return 255;
    }
    return 0;
}

}  // namespace

int isFast9Corner(const uint8_t* pixel, int threshold, int stride) {
    const int c = pixel[0];
    const int hi = c + threshold;
    const int lo = c - threshold;
    // Every arc holds at least two of p0, p4, p8, p12: fewer than two beyond the band on one
    // side rules that side out before the full circle is read.
    const int compass[4] = {pixel[3 * stride], pixel[3], pixel[-3 * stride], pixel[-3]};
    int brighter = 0, darker = 0;
    for (int v : compass) brighter += v > hi, darker += v < lo;
    if (brighter < 2 && darker < 2) return 0;
    int v[kCircle];
    loadCircle(pixel, stride, v);
    uint32_t bright = 0, dark = 0;
    for (int k = 0; k < kCircle; ++k) {
        bright |= uint32_t(v[k] > hi) << k;
        dark |= uint32_t(v[k] < lo) << k;
    }
    return (brighter >= 2 && hasArc(bright)) || (darker >= 2 && hasArc(dark)) ? 1 : 0;
}

int fast9Score(const uint8_t* pixel, int stride) {
    // Arc minima and maxima from runs of 2, 4 and 8 over the doubled circle, then the ninth
    // pixel: the same values as scanning each of the 16 arcs.
    int v[2 * kCircle];
    loadCircle(pixel, stride, v);
    std::memcpy(v + kCircle, v, sizeof(int) * kCircle);
    int lo[2 * kCircle - 1], hi[2 * kCircle - 1];
    for (int i = 0; i + 1 < 2 * kCircle; ++i) {
        lo[i] = std::min(v[i], v[i + 1]);
        hi[i] = std::max(v[i], v[i + 1]);
    }
    for (int span = 2; span < 8; span *= 2)
        for (int i = 0; i + span < 2 * kCircle - 1; ++i) {
            lo[i] = std::min(lo[i], lo[i + span]);
            hi[i] = std::max(hi[i], hi[i + span]);
        }
    int bestMin = 0;    // A: the largest arc minimum
    int bestMax = 255;  // B: the smallest arc maximum
    for (int start = 0; start < kCircle; ++start) {
        bestMin = std::max(bestMin, std::min(lo[start], v[start + 8]));
        bestMax = std::min(bestMax, std::max(hi[start], v[start + 8]));
    }
    const int c = pixel[0];
    return std::max(bestMin - c - 1, c - bestMax - 1);
}

void fast9RowPrefilterScalar(const uint8_t* row, int stride, int threshold, uint8_t* mask,
                             unsigned count) {
    const int t8 = threshold & 0xFF;
    for (unsigned x = 0; x < count; ++x) mask[x] = prefilterPixel(row + x, stride, t8);
}

void fast9RowPrefilter(const uint8_t* row, int stride, int threshold, uint8_t* mask,
                       unsigned blocks) {
#if CV_SIMD128
    const cv::v_uint8x16 t = cv::v_setall_u8(uint8_t(threshold & 0xFF));
    int offset[kCircle];
    for (int k = 0; k < kCircle; ++k) offset[k] = kCircleDy[k] * stride + kCircleDx[k];
    for (unsigned b = 0; b < blocks; ++b) {
        const uint8_t* p = row + b * kFast9Block;
        const cv::v_uint8x16 c = cv::v_load(p);
        const cv::v_uint8x16 lo = c - t;  // saturating
        const cv::v_uint8x16 hi = c + t;
        auto passes = [&](int pair) {
            const cv::v_uint8x16 a = cv::v_load(p + offset[kPairs[pair][0]]);
            const cv::v_uint8x16 o = cv::v_load(p + offset[kPairs[pair][1]]);
            return (cv::v_min(a, o) < lo) | (cv::v_max(a, o) > hi);
        };
        // The vertical and horizontal pairs first: on smooth areas they usually reject the
        // whole block, and the other six cannot bring a rejected pixel back.
        cv::v_uint8x16 all = passes(0) & passes(7);
        if (cv::v_check_any(all)) {
            for (int pair = 1; pair < 7; ++pair) all &= passes(pair);
        }
        cv::v_store(mask + b * kFast9Block, ~all);
    }
#else
    fast9RowPrefilterScalar(row, stride, threshold, mask, blocks * unsigned(kFast9Block));
#endif
}

void fast9CornerScoresScalar(const uint8_t* row, int stride, int threshold, uint8_t* scores,
                             int from, int to) {
    const int floor = std::max(threshold, 1);
    for (int x = from; x < to; ++x) {
        const int s = fast9Score(row + x, stride);
        scores[x] = s >= floor ? uint8_t(s) : uint8_t(0);
    }
}

namespace {

#if CV_SIMD128
// 16 pixels a block: the prefilter's pairs skip blocks without a candidate, the others take
// the arc minima and maxima of fast9Score lane by lane. In saturating 8-bit arithmetic
// max(A - c, c - B) is the score plus 1 wherever the score is not negative, 0 elsewhere.
// A last partial block is taken as the block that ends at `to` (a pixel's score does not depend
// on its block), so every column is done once there are 16. Returns the column reached.
int fast9CornerScoresVector(const uint8_t* row, int stride, int threshold, uint8_t* scores,
                            int from, int to) {
    if (threshold < 1 || threshold > 255 || to - from < kFast9Block) return from;
    int offset[kCircle];
    for (int k = 0; k < kCircle; ++k) offset[k] = kCircleDy[k] * stride + kCircleDx[k];
    const cv::v_uint8x16 t = cv::v_setall_u8(uint8_t(threshold));
    const cv::v_uint8x16 one = cv::v_setall_u8(1);
    auto block = [&](int x) {
        const uint8_t* p = row + x;
        const cv::v_uint8x16 c = cv::v_load(p);
        const cv::v_uint8x16 lo = c - t, hi = c + t;
        auto passes = [&](int pair) {
            const cv::v_uint8x16 a = cv::v_load(p + offset[kPairs[pair][0]]);
            const cv::v_uint8x16 o = cv::v_load(p + offset[kPairs[pair][1]]);
            return (cv::v_min(a, o) < lo) | (cv::v_max(a, o) > hi);
        };
        cv::v_uint8x16 candidate = passes(0) & passes(7);
        for (int pair = 1; pair < 7 && cv::v_check_any(candidate); ++pair)
            candidate &= passes(pair);
        if (!cv::v_check_any(candidate)) {
            cv::v_store(scores + x, cv::v_setzero_u8());
            return;
        }
        cv::v_uint8x16 v[kCircle], lo2[kCircle], hi2[kCircle];
        for (int k = 0; k < kCircle; ++k) v[k] = cv::v_load(p + offset[k]);
        for (int k = 0; k < kCircle; ++k) {
            lo2[k] = cv::v_min(v[k], v[(k + 1) & 15]);
            hi2[k] = cv::v_max(v[k], v[(k + 1) & 15]);
        }
        cv::v_uint8x16 lo4[kCircle], hi4[kCircle];
        for (int k = 0; k < kCircle; ++k) {
            lo4[k] = cv::v_min(lo2[k], lo2[(k + 2) & 15]);
            hi4[k] = cv::v_max(hi2[k], hi2[(k + 2) & 15]);
        }
        cv::v_uint8x16 bestMin = cv::v_setzero_u8(), bestMax = cv::v_setall_u8(255);
        for (int k = 0; k < kCircle; ++k) {
            const cv::v_uint8x16 arcMin = cv::v_min(cv::v_min(lo4[k], lo4[(k + 4) & 15]), v[(k + 8) & 15]);
            const cv::v_uint8x16 arcMax = cv::v_max(cv::v_max(hi4[k], hi4[(k + 4) & 15]), v[(k + 8) & 15]);
            bestMin = cv::v_max(bestMin, arcMin);
            bestMax = cv::v_min(bestMax, arcMax);
        }
        const cv::v_uint8x16 s = cv::v_max(bestMin - c, c - bestMax);
        cv::v_store(scores + x, (s - one) & (s > t));
    };
    int x = from;
    for (; x + kFast9Block <= to; x += kFast9Block) block(x);
    if (x < to) block(to - kFast9Block);
    return to;
}
#endif

}  // namespace

void fast9CornerScores(const uint8_t* row, int stride, int threshold, uint8_t* scores, int from,
                       int to) {
    int x = from;
#if CV_SIMD128
    x = fast9CornerScoresVector(row, stride, threshold, scores, from, to);
#endif
    fast9CornerScoresScalar(row, stride, threshold, scores, x, to);
}

void strongestCellCorners(const uint8_t* origin, int stride, int threshold, int rows,
                          const int* bounds, int cellCount, uint8_t* scoreRow, CellCorner* best) {
    for (int i = 0; i < cellCount; ++i) best[i] = CellCorner{0, {0, 0}};
    if (cellCount <= 0) return;
    for (int y = 0; y < rows; ++y) {
        fast9CornerScores(origin + ptrdiff_t(y) * stride, stride, threshold, scoreRow, bounds[0],
                          bounds[cellCount]);
        for (int i = 0; i < cellCount; ++i) {
            CellCorner& b = best[i];
            const int end = bounds[i + 1];
            int x = bounds[i];
            auto visit = [&](int column) {
                if (scoreRow[column] > b.score) b = CellCorner{scoreRow[column], {column, y}};
            };
            // Most of a row is no corner: eight zero scores are passed over at once.
            for (; x + 8 <= end; x += 8) {
                uint64_t eight;
                std::memcpy(&eight, scoreRow + x, 8);
                if (eight == 0) continue;
                for (int k = 0; k < 8; ++k) visit(x + k);
            }
            for (; x < end; ++x) visit(x);
        }
    }
}

void detectFast9(const uint8_t* origin, int width, int height, int stride, int threshold,
                 int border, CornerCandidate* candidates, unsigned capacity, unsigned* count) {
    if (count == nullptr) return;
    *count = 0;
    if (stride == 0) stride = width;
    border = std::max(border, kMinBorder);
    if (origin == nullptr || candidates == nullptr || capacity == 0 || width > kFast9MaxWidth ||
        stride < width || height <= 2 * border || 2 * border >= width)
        return;
    const int examined = width - 2 * border;
    // A mask of whole blocks would reach up to 16 columns past the examined ones, whose circles
    // may lie outside the window and past the end of the level's buffer. Whole blocks are
    // filtered only while they stay inside; the last partial block is filtered as a block that
    // ends at the last examined column (the mask of a pixel does not depend on its block), or
    // pixel by pixel in windows narrower than a block.
    const unsigned insideBlocks = unsigned(examined) / kFast9Block;
    const unsigned tailStart = insideBlocks * kFast9Block;
    const bool shiftedTail = tailStart < unsigned(examined) && insideBlocks > 0;
    const unsigned shiftedStart = unsigned(examined) - unsigned(kFast9Block);
    auto filterRow = [&](int y, uint8_t* mask) {
        const uint8_t* row = origin + y * stride + border;
        fast9RowPrefilter(row, stride, threshold, mask, insideBlocks);
        if (shiftedTail)
            fast9RowPrefilter(row + shiftedStart, stride, threshold, mask + shiftedStart, 1);
        else
            fast9RowPrefilterScalar(row + tailStart, stride, threshold, mask + tailStart,
                                    unsigned(examined) - tailStart);
    };
    // The mask of the next row is computed before the current one is scanned, so the scan
    // never reads bytes that were just stored by vector writes.
    uint8_t masks[2][kFast9MaxWidth];
    const int groupEnd = examined & ~3;
    const int lastRow = height - border - 1;
    filterRow(border, masks[0]);
    for (int y = border; y <= lastRow; ++y) {
        const uint8_t* mask = masks[(y - border) & 1];
        if (y < lastRow) filterRow(y + 1, masks[(y - border + 1) & 1]);
        const uint8_t* row = origin + y * stride + border;
        auto visit = [&](int i) {
            if (mask[i] != 0 || !isFast9Corner(row + i, threshold, stride)) return false;
            candidates[*count] = CornerCandidate{border + i, y};
            return ++*count == capacity;
        };
        int i = 0;
        for (; i < groupEnd; i += 4) {
            uint32_t four;
            std::memcpy(&four, mask + i, 4);
            if (four == 0xFFFFFFFFu) continue;
            for (int k = 0; k < 4; ++k)
                if (visit(i + k)) return;
        }
        for (; i < examined; ++i)
            if (visit(i)) return;
    }
}

void detectWindowCorners(const uint8_t* origin, int width, int height, int stride, int threshold,
                         int border, CornerCandidate* candidates, uint32_t* scores,
                         unsigned capacity, unsigned* count) {
    detectFast9(origin, width, height, stride, threshold, border, candidates, capacity, count);
    if (count == nullptr) return;
    if (stride == 0) stride = width;
    for (unsigned i = 0; i < *count; ++i)
        scores[i] = uint32_t(fast9Score(origin + candidates[i].y * stride + candidates[i].x, stride));
}

int strongestWindowCorner(const uint8_t* origin, int width, int height, int stride,
                          int threshold, CornerCandidate* candidates, uint32_t* scores,
                          unsigned capacity, CornerCandidate* best, uint32_t* bestScore) {
    int found = 0;
    // Every corner found at threshold t scores at least t, so each repeat, at the best score
    // plus 1, admits only stronger corners and the threshold rises until a search comes back
    // with free slots.
    for (;;) {
        unsigned n = 0;
        detectWindowCorners(origin, width, height, stride, threshold, 0, candidates, scores,
                            capacity, &n);
        if (n > 0) {
            unsigned pick = 0;
            for (unsigned i = 1; i < n; ++i)
                if (scores[i] > scores[pick]) pick = i;
            *best = candidates[pick];
            if (bestScore != nullptr) *bestScore = scores[pick];
            found = 1;
            threshold = int(scores[pick]) + 1;
        }
        if (n == 0 || n != capacity) break;
    }
    return found;
}

}  // namespace duolux
