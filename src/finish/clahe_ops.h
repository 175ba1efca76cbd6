// The two row operations of the tile equalisation: per-tile tables, then the interpolation.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "engine/row_operation.h"

namespace duolux {

constexpr int kClaheGridCols = 6;
constexpr int kClaheGridRows = 6;
// Partial histograms of each tile: one per worker slot, so a worker counts every row it takes
// into counters that stay in its own caches (partials chosen by row would hand them from worker
// to worker every few rows). Sums of counts are exact in any partition, so the tables do not
// depend on which worker counted which row.
constexpr int kClahePartialCount = static_cast<int>(kWorkerSlots);
constexpr double kClaheClipFactor = 0.6;

// Counts every row into its tiles' partial histograms of the worker slot running it (each a
// pair: alternate pixels go to either) and finishes the tables of a tile row once its last row is certainly complete:
// 8 rows into the next tile row, because a claimed row r means rows up to r - 8 are done. Tile
// rows whose trigger row lies beyond the frame (always the last one, and more on frames under
// 9 rows a tile) are finished in onAllRowsDone. The spans of the interpolation are packed
// (tileQuads) as their tables complete: span k, between the centres of tile rows k - 1 and k,
// by the row that finishes tile row k when tiles have at least 8 rows (tile row k - 1 was then
// finished by a row already complete), the others in onAllRowsDone. A finished tile row's histograms are cleared for the tile row
// tileRowSlots further on, which counts into the same slot: its first row can only be claimed
// once rows 16 before it are done, so slots never mix when (slots - 1) * tileHeight >= 16.
// Needs tileWidth >= 1 and tileHeight >= 1 (frames of at least 6 x 6).
class RowOpCLAHEGenHistEqLUT : public RowOperationBase {
public:
    explicit RowOpCLAHEGenHistEqLUT(const cv::Mat& src);
    // Counts the rows of `src` as the operation `producer` completes them (its rows may be
    // units of several of these: they are compared as fractions of the frame).
    RowOpCLAHEGenHistEqLUT(RowOperationBase* producer, const cv::Mat& src);

    void processRow(unsigned row) override;
    void onAllRowsDone() override;

    cv::Mat src;
    int32_t gridCols;
    int32_t gridRows;
    int32_t tileWidth;
    int32_t tileHeight;
    double clipFactor;
    int32_t partialCount;
    int32_t tileRowSlots;    // min(6, 1 + ceil(16 / tileHeight))
    cv::Mat tileLUTs;        // 36 x 256 CV_8UC1, row ty * 6 + tx: table of tile (tx, ty)
    cv::Mat tileRowEnds;     // 1 x 6 CV_32SC1: (k + 1) * tileHeight, entry 5 7 * tileHeight
    // tileRowSlots * 6 * partialCount * 2 x 256 CV_32SC1: slot ty mod tileRowSlots holds the
    // histograms of tile row ty, tile tx's from row (tx * partialCount + partial) * 2 on.
    cv::Mat tileHistograms;
    // 49 x 256 CV_32SC1: row k * 7 + j holds packClaheQuads of span j for the rows between the
    // centres of tile rows k - 1 and k (tile row 0 above the first centre, 5 below the last).
    cv::Mat tileQuads;

private:
    // The histograms of `partial` in tile row ty, tile 0's; the other tiles' follow at
    // tileStride() each.
    int32_t* partialHistograms(int ty, unsigned partial);
    size_t tileStride() const;
    void buildTileRow(int ty);
    // Whether tile row ty is finished by one of the rows rather than in onAllRowsDone.
    bool finishedByRow(int ty) const;
    // Whether span k is packed by the row that finishes its lower tile row.
    bool spanPackedByRow(int k) const;
    void packSpan(int k);
};

// Rows of the tile tables that must be complete, beyond row r, before row r of a frame of
// `rows` rows in tiles of `tileHeight` rows can be interpolated: the packed span a row reads
// needs the tile row below its centre, finished 8 rows into the next tile row, so the rows at
// the top of a tile's lower half reach furthest (2 * tileHeight - tileHeight / 2 + 8). With
// tiles under 8 rows every span is packed at the end: the whole frame.
unsigned claheInterpolationLookahead(int tileHeight, int rows);

// Equalises row r of `src` into `dst` by blending the tables of the four nearest tiles.
// `dst` may be `src`. Behind a producer it waits for the tables row r needs
// (claheInterpolationLookahead); `tileQuads` is the producer's packed form of them.
class RowOpCLAHELookUpAndInterpolate : public RowOperationBase {
public:
    RowOpCLAHELookUpAndInterpolate(RowOpCLAHEGenHistEqLUT* producer, const cv::Mat& src,
                                   const cv::Mat& tileQuads, cv::Mat& dst);

    void processRow(unsigned row) override;

    cv::Mat src;
    cv::Mat tileQuads;
    cv::Mat dst;
    int32_t gridCols;
    int32_t gridRows;
    int32_t tileWidth;
    int32_t tileHeight;
    cv::Mat colWeights;  // 1 x columns CV_8UC1
    cv::Mat rowWeights;  // 1 x rows CV_8UC1
};

}  // namespace duolux
