// FAST-9 corner detection on 8-bit windows: the segment test, its score, the 16-pixel row
// prefilter and the raster-order window search.
#pragma once

#include <cstdint>

namespace duolux {

// A corner's column and row in window coordinates.
struct CornerCandidate {
    int32_t x;
    int32_t y;
};

// Widest window detectFast9 takes (the size of its row mask).
constexpr int kFast9MaxWidth = 2048;
// Pixels a prefilter block covers.
constexpr int kFast9Block = 16;

// 1 when some arc of 9 consecutive pixels of the radius-3 circle around `pixel` is entirely
// brighter than value + threshold or entirely darker than value - threshold (strict).
int isFast9Corner(const uint8_t* pixel, int threshold, int stride);

// The largest threshold at which isFast9Corner still accepts `pixel` (may be negative for a
// pixel that is no corner at all).
int fast9Score(const uint8_t* pixel, int stride);

// Row mask for blocks * 16 pixels from `row`: 0 where all 8 opposite circle pairs leave the
// band [value - t, value + t] (saturating, t taken modulo 256), 255 otherwise. Every FAST-9
// corner gets 0. Reads rows -3 ... +3 and columns -3 ... blocks * 16 + 2 around `row`.
void fast9RowPrefilter(const uint8_t* row, int stride, int threshold, uint8_t* mask,
                       unsigned blocks);
// The per-pixel form of the prefilter for `count` pixels; the definition of the vector body.
void fast9RowPrefilterScalar(const uint8_t* row, int stride, int threshold, uint8_t* mask,
                             unsigned count);

// Appends to `candidates` the FAST-9 corners of the window at `origin` in raster order, at
// columns border ... width - border - 1 and rows border ... height - border - 1 (border raised
// to 3), stopping at `capacity` corners; `*count` receives their number. A stride of 0 means
// the width. Nothing outside the window is read. Windows wider than kFast9MaxWidth, no taller
// than twice the border, or a stride below the width give no corners.
void detectFast9(const uint8_t* origin, int width, int height, int stride, int threshold,
                 int border, CornerCandidate* candidates, unsigned capacity, unsigned* count);

// detectFast9, then scores[i] = fast9Score of candidates[i].
void detectWindowCorners(const uint8_t* origin, int width, int height, int stride, int threshold,
                         int border, CornerCandidate* candidates, uint32_t* scores,
                         unsigned capacity, unsigned* count);

// scores[x] = fast9Score(row + x) where that is at least `threshold` (1 ... 255), so where the
// pixel is a corner at that threshold, and 0 elsewhere, for columns x = from ... to - 1 (indexed
// from `row`). Reads rows -3 ... +3 and columns from - 3 ... to + 2 around `row`.
void fast9CornerScores(const uint8_t* row, int stride, int threshold, uint8_t* scores, int from,
                       int to);
// The per-pixel form the vector body must equal.
void fast9CornerScoresScalar(const uint8_t* row, int stride, int threshold, uint8_t* scores,
                             int from, int to);

// A cell's strongest corner: its score (0 when the cell has none) and position.
struct CellCorner {
    uint32_t score;
    CornerCandidate at;
};

// The strongest FAST-9 corner at `threshold` (1 ... 255) or above of each of `cellCount` cells
// side by side on rows 0 ... rows - 1 below `origin`: cell i covers columns bounds[i] ...
// bounds[i + 1] - 1 (bounds increasing). Positions are relative to `origin`; among equal scores
// the first in raster order of the cell wins, as strongestWindowCorner chooses in the cell's
// window. `scoreRow` is scratch for bounds[cellCount] bytes. Reads rows -3 ... rows + 2 and
// columns bounds[0] - 3 ... bounds[cellCount] + 2.
void strongestCellCorners(const uint8_t* origin, int stride, int threshold, int rows,
                          const int* bounds, int cellCount, uint8_t* scoreRow, CellCorner* best);

// The strongest FAST-9 corner of the window (the first in raster order among equal scores) at
// `threshold` or above, found with `capacity` candidate slots by repeated searches that each
// admit only corners stronger than the best so far. Returns 1 and writes `*best` (and its score
// to `*bestScore` when not null), or 0 when the window has no corner.
int strongestWindowCorner(const uint8_t* origin, int width, int height, int stride,
                          int threshold, CornerCandidate* candidates, uint32_t* scores,
                          unsigned capacity, CornerCandidate* best, uint32_t* bestScore);

}  // namespace duolux
