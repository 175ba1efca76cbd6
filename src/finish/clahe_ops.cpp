#include "finish/clahe_ops.h"

#include <algorithm>

#include "finish/clahe_kernels.h"
#include "finish/sharpen_ops.h"
#include "memory/plane_allocator.h"

namespace duolux {

namespace {

// Rows between the row that finishes a tile row's tables and the first row that may count into
// its slot again: the trigger lies 8 rows into the next tile row, and a row is claimed only
// once the rows 8 before it are done.
constexpr int32_t kTileRowReuseRows = 2 * static_cast<int32_t>(kMaxRowsInFlight);

}  // namespace

RowOpCLAHEGenHistEqLUT::RowOpCLAHEGenHistEqLUT(const cv::Mat& src_)
    : RowOpCLAHEGenHistEqLUT(nullptr, src_) {}

RowOpCLAHEGenHistEqLUT::RowOpCLAHEGenHistEqLUT(RowOperationBase* producer_, const cv::Mat& src_)
    : RowOperationBase(producer_, static_cast<unsigned>(src_.rows), kMaxRowsInFlight, 0),
      src(src_),
      gridCols(kClaheGridCols),
      gridRows(kClaheGridRows),
      tileWidth(src_.cols / kClaheGridCols),
      tileHeight(src_.rows / kClaheGridRows),
      clipFactor(kClaheClipFactor),
      partialCount(kClahePartialCount),
      tileRowSlots(std::min<int32_t>(kClaheGridRows, 1 + (kTileRowReuseRows + tileHeight - 1) /
                                                           std::max(tileHeight, 1))),
      tileLUTs(kClaheGridRows * kClaheGridCols, kHistogramBins, CV_8UC1, cv::Scalar(0)),
      tileRowEnds(1, kClaheGridRows, CV_32SC1),
      tileQuads(planeInOwnMapping(
          cv::Size(kHistogramBins, claheSpanCount(kClaheGridRows) * claheSpanCount(kClaheGridCols)),
          CV_32SC1)) {
    inOwnMapping(tileHistograms)
        .create(tileRowSlots * kClaheGridCols * kClahePartialCount * kTileSubHistograms,
                kHistogramBins, CV_32SC1);
    tileHistograms.setTo(cv::Scalar(0));
    int32_t* ends = tileRowEnds.ptr<int32_t>();
    for (int k = 0; k + 1 < gridRows; ++k) ends[k] = (k + 1) * tileHeight;
    // Beyond the frame: no row finishes the last tile row, onAllRowsDone does.
    ends[gridRows - 1] = (gridRows + 1) * tileHeight;
}

size_t RowOpCLAHEGenHistEqLUT::tileStride() const {
    return static_cast<size_t>(partialCount) * kTileSubHistograms * kHistogramBins;
}

int32_t* RowOpCLAHEGenHistEqLUT::partialHistograms(int ty, unsigned partial) {
    const size_t slot = static_cast<size_t>(ty % tileRowSlots);
    return tileHistograms.ptr<int32_t>() + slot * gridCols * tileStride() +
           static_cast<size_t>(partial) * kTileSubHistograms * kHistogramBins;
}

void RowOpCLAHEGenHistEqLUT::buildTileRow(int ty) {
    int32_t* histograms = partialHistograms(ty, 0);
    buildTileRowLUTs(histograms, tileStride(), partialCount * kTileSubHistograms,
                     static_cast<unsigned>(tileWidth) * static_cast<unsigned>(tileHeight), gridCols,
                     clipFactor, tileLUTs.ptr<uint8_t>(ty * gridCols));
    std::fill_n(histograms, gridCols * tileStride(), 0);
    if (spanPackedByRow(ty)) packSpan(ty);
}

bool RowOpCLAHEGenHistEqLUT::finishedByRow(int ty) const {
    return ty + 1 < gridRows &&
           static_cast<unsigned>(tileRowEnds.ptr<int32_t>()[ty]) + kMaxRowsInFlight < totalRows;
}

bool RowOpCLAHEGenHistEqLUT::spanPackedByRow(int k) const {
    return tileHeight >= static_cast<int32_t>(kMaxRowsInFlight) && k < gridRows && finishedByRow(k);
}

void RowOpCLAHEGenHistEqLUT::packSpan(int k) {
    const uint8_t* luts = tileLUTs.ptr<uint8_t>();
    const size_t tileRow = static_cast<size_t>(gridCols) * kHistogramBins;
    const int upper = std::max(k - 1, 0), lower = std::min(k, gridRows - 1);
    packClaheQuads(luts + upper * tileRow, luts + lower * tileRow, gridCols,
                   tileQuads.ptr<uint32_t>(k * claheSpanCount(gridCols)));
}

unsigned claheInterpolationLookahead(int tileHeight, int rows) {
    if (tileHeight < static_cast<int>(kMaxRowsInFlight)) return static_cast<unsigned>(std::max(rows, 0));
    return static_cast<unsigned>(2 * tileHeight - tileHeight / 2) + kMaxRowsInFlight;
}

void RowOpCLAHEGenHistEqLUT::processRow(unsigned row) {
    const unsigned th = static_cast<unsigned>(tileHeight);
    // No two rows run under one worker slot at once, so rows in flight never share a partial.
    if (row < static_cast<unsigned>(gridRows) * th)
        accumulateTileHistograms(src.ptr<uint8_t>(static_cast<int>(row)), tileWidth, gridCols,
                                 tileStride(),
                                 partialHistograms(static_cast<int>(row / th), workerSlot()));
    // Tile row ty is finished at row tileRowEnds[ty] + 8. Finding ty from that row rather than
    // from the tile the row lies in keeps the rule right when a tile has 8 rows or fewer.
    const unsigned lag = kMaxRowsInFlight;
    if (row >= lag + th && (row - lag) % th == 0) {
        const unsigned ty = (row - lag) / th - 1;
        const int32_t* ends = tileRowEnds.ptr<int32_t>();
        if (ty + 1 < static_cast<unsigned>(gridRows) && row == static_cast<unsigned>(ends[ty]) + lag)
            buildTileRow(static_cast<int>(ty));
    }
}

void RowOpCLAHEGenHistEqLUT::onAllRowsDone() {
    for (int ty = 0; ty < gridRows; ++ty)
        if (!finishedByRow(ty)) buildTileRow(ty);
    // Spans packed by their rows may be read by the interpolation already: they are left alone.
    for (int k = 0; k < claheSpanCount(gridRows); ++k)
        if (!spanPackedByRow(k)) packSpan(k);
}

RowOpCLAHELookUpAndInterpolate::RowOpCLAHELookUpAndInterpolate(RowOpCLAHEGenHistEqLUT* producer_,
                                                               const cv::Mat& src_,
                                                               const cv::Mat& tileQuads_,
                                                               cv::Mat& dst_)
    : RowOperationBase(producer_, static_cast<unsigned>(src_.rows), kFinishRowsInFlight,
                       claheInterpolationLookahead(src_.rows / kClaheGridRows, src_.rows)),
      src(src_),
      tileQuads(tileQuads_),
      gridCols(kClaheGridCols),
      gridRows(kClaheGridRows),
      tileWidth(src_.cols / kClaheGridCols),
      tileHeight(src_.rows / kClaheGridRows) {
    dst_.create(src_.size(), src_.type());
    dst = dst_;
    colWeights.create(1, std::max(src.cols, 1), CV_8UC1);
    rowWeights.create(1, std::max(src.rows, 1), CV_8UC1);
    makeTileWeights(gridCols, tileWidth, src.cols, colWeights.ptr<uint8_t>());
    makeTileWeights(gridRows, tileHeight, src.rows, rowWeights.ptr<uint8_t>());
}

void RowOpCLAHELookUpAndInterpolate::processRow(unsigned row) {
    // Rows in the upper half of tile row t lie between the centres of tile rows t - 1 and t,
    // the others between those of t and t + 1.
    const int r = static_cast<int>(row);
    const int t = r / tileHeight;
    const bool upperHalf = r % tileHeight < tileHeight / 2;
    const int k = std::min(upperHalf ? t : t + 1, gridRows);
    interpolateClaheRow(src.ptr<uint8_t>(r), tileQuads.ptr<uint32_t>(k * claheSpanCount(gridCols)),
                        colWeights.ptr<uint8_t>(), rowWeights.ptr<uint8_t>()[r], tileWidth,
                        gridCols, src.cols, dst.ptr<uint8_t>(r));
}

}  // namespace duolux
