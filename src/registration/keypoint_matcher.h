// Patch matching of keypoints between the flash and the ambient luma by normalised correlation.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace duolux {

// Side of the template the integer search takes, and the largest search window it handles.
constexpr unsigned kFastPatchSide = 8;
constexpr unsigned kFastSearchMaxSide = 18;

// How the registration matches keypoints, on the pyramid levels and at full resolution alike:
// 8 x 8 patches searched for in 18 x 18 windows, a match accepted from a correlation of 0.5.
constexpr unsigned kMatchPatchSide = kFastPatchSide;
constexpr unsigned kMatchSearchSide = kFastSearchMaxSide;
constexpr double kMinMatchScore = 0.5;

struct PatchSearchResult {
    int found = 0;      // 1 when some window correlates positively (and not only by N = 1)
    int offsetX = 0;    // top-left of the best 8 x 8 window inside the search window
    int offsetY = 0;
    int16_t score = 0;  // 128 times the correlation coefficient, rounded half away from zero
};

// Cross sums of the 8 x 8 `templ` (64 contiguous bytes) with every 8 x 8 block of the
// `side` x `side` window (side 8 ... 18), row by row: sums[oy * (side - 7) + ox].
void patchCrossSums(const uint8_t* templ, const uint8_t* window, unsigned side, int stride,
                    uint32_t* sums);
// The plain form the vector body must equal.
void patchCrossSumsScalar(const uint8_t* templ, const uint8_t* window, unsigned side, int stride,
                          uint32_t* sums);

// Integer normalised-correlation search of the 8 x 8 `templ` (64 contiguous bytes) over every
// 8 x 8 window of the square `side` x `side` block at `window` (row stride `stride` bytes).
// `side` must be even, 8 ... 18; any other side finds nothing.
PatchSearchResult fastPatchSearch(const uint8_t* templ, const uint8_t* window, unsigned side,
                                  uint16_t stride);

// Finds the `patchSize` x `patchSize` flash patch centred on `flashPosition` in the
// `searchSize` x `searchSize` ambient window centred on `predictedPosition` (both rounded with
// lrint, the window clipped by the frame). Returns 1 and writes the patch centre and the
// matched centre when the best correlation is at least `minScore`; otherwise returns 0 and
// writes nothing. Both planes are CV_8UC1. Re-entrant: all working memory is per call.
int matchKeypoint(const cv::Mat& flash, const cv::Mat& ambient, cv::Point2f flashPosition,
                  cv::Point2f predictedPosition, double minScore, cv::Point2f* flashOut,
                  cv::Point2f* ambientOut, unsigned patchSize, unsigned searchSize);

}  // namespace duolux
