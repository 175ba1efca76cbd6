// One FAST-9 keypoint per grid cell of a registration level, matched into the ambient level.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/row_operation.h"
#include "registration/fast9.h"
#include "registration/keypoint_matcher.h"

namespace duolux {

// The keypoint grid of a level: about 2000 cells of cellSize x cellSize pixels (at least
// 10 x 10) over all but the last 6 rows and columns; the last column and row of cells take
// the remainder. Every cell's search window is the cell plus 6 pixels right and below.
struct KeypointGrid {
    int cellSize = 0;
    int cellsX = 0;
    int cellsY = 0;
    int lastCellWidth = 0;
    int lastCellHeight = 0;
};

KeypointGrid computeKeypointGrid(int rows, int columns);

// The FAST-9 threshold of the keypoint search.
constexpr int kKeypointFastThreshold = 30;

// The cells of a keypoint grid whose windows lie inside the level's columns, grouped in runs
// of neighbours, and the search for their strongest corners a row of cells at a time.
class KeypointCellColumns {
public:
    KeypointCellColumns(int columns, int cellsX, int lastCellWidth, int cellSize);

    // The strongest corner (threshold `threshold`) of each such cell of the row of cells at
    // level rows top ... top + cellHeight - 1 of `eqFlash`, into corners[i] for its cell i; the
    // other entries are left as they are. `scoreRow` is scratch for eqFlash.cols bytes.
    void findCorners(const cv::Mat& eqFlash, int top, int cellHeight, int threshold,
                     uint8_t* scoreRow, CellCorner* corners) const;
    // Calls visit(i) for each such cell i, in increasing order.
    template <class Visit>
    void forEachCell(Visit&& visit) const {
        for (const CellRun& run : runs_)
            for (int c = 0; c < run.cells; ++c) visit(run.firstCell + c);
    }

private:
    // A run holds `cells` cells from column `firstCell` of the grid on, cell c of the run
    // examines level columns bounds_[boundsAt + c] ... bounds_[boundsAt + c + 1] - 1.
    struct CellRun {
        int firstCell, cells, boundsAt;
    };
    std::vector<CellRun> runs_;
    std::vector<int> bounds_;
};

// Whether the row of cells j of a grid lies inside a level of `levelRows` rows, and its first
// level row and height.
bool keypointCellRowFits(int j, int cellsY, int lastCellHeight, int cellSize, int levelRows,
                         int& top, int& cellHeight);

// Row unit j handles row j of cells: the strongest corner of each cell's window on `eqFlash`
// (kKeypointFastThreshold), predicted into the ambient level through `predictTransform` (3 x 3 CV_64FC1,
// evaluated in single precision) and matched there with matchKeypoint on the unequalised
// levels. The three per-cell lists are resized to cellsX * cellsY zero entries and filled in
// cell order j * cellsX + i. Two rows of cells of look-ahead keep every window behind the
// producer for the level's own grid (computeKeypointGrid); cells of another grid that leave
// the level stay unmatched, but such a grid needs a producer that has finished.
class RowOpGenKptsPerRow : public RowOperationBase {
public:
    RowOpGenKptsPerRow(RowOperationBase* producer, const cv::Mat& eqFlash,
                       const cv::Mat& flashLevel, const cv::Mat& ambientLevel,
                       std::vector<cv::Point2f>& flashPoints,
                       std::vector<cv::Point2f>& ambientPoints, std::vector<uint8_t>& matched,
                       const cv::Mat& predictTransform, cv::Size cells, cv::Size lastCell,
                       int cellSize);
    ~RowOpGenKptsPerRow() override;
    void processRow(unsigned row) override;

    cv::Mat eqFlash, flashLevel, ambientLevel;
    cv::Point2f* cellFlashPoints;
    cv::Point2f* cellAmbientPoints;
    uint8_t* cellMatched;
    int patchSize = int(kMatchPatchSide);
    int searchSize = int(kMatchSearchSide);
    cv::Mat predictTransform;
    int cellSize;
    int fastThreshold = kKeypointFastThreshold;
    double minMatchScore = kMinMatchScore;
    int cellsX, cellsY, lastCellWidth, lastCellHeight;
    // When set: the strongest corner of every cell in cell order, found before on the same
    // grid and plane (RowOpCellCorners); the rows then only match them.
    const CellCorner* foundCorners = nullptr;
    // Per in-flight row unit: a row of corner scores and each cell's strongest corner.
    std::vector<uint8_t> scoreRowSlots;    // kMaxRowsInFlight * eqFlash.cols
    std::vector<CellCorner> cornerSlots;  // kMaxRowsInFlight * cellsX

private:
    KeypointCellColumns columns_;
    float predict_[9];  // predictTransform converted to float, row-major
    bool predictValid_ = false;
};

// The corner search of RowOpGenKptsPerRow on its own, for a level whose prediction is not
// known yet: row unit j keeps the strongest corner of each cell of row j of cells in
// `corners` (cell order j * cellsX + i, score 0 where there is none), for a RowOpGenKptsPerRow
// over the same grid with foundCorners = corners.data() to match later. The same look-ahead.
class RowOpCellCorners : public RowOperationBase {
public:
    RowOpCellCorners(RowOperationBase* producer, const cv::Mat& eqFlash, cv::Size cells,
                     cv::Size lastCell, int cellSize);
    void processRow(unsigned row) override;

    std::vector<CellCorner> corners;

private:
    cv::Mat eqFlash_;
    int cellSize_, cellsX_, cellsY_, lastCellHeight_;
    KeypointCellColumns columns_;
    std::vector<uint8_t> scoreRows_;  // a row of corner scores per worker slot
};

}  // namespace duolux
