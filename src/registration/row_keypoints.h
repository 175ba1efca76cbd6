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

// Row unit j handles row j of cells: the strongest corner of each cell's window on `eqFlash`
// (threshold 30), predicted into the ambient level through `predictTransform` (3 x 3 CV_64FC1,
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
    int fastThreshold = 30;
    double minMatchScore = kMinMatchScore;
    int cellsX, cellsY, lastCellWidth, lastCellHeight;
    // Per in-flight row unit: a row of corner scores and each cell's strongest corner.
    std::vector<uint8_t> scoreRowSlots;    // kMaxRowsInFlight * eqFlash.cols
    std::vector<CellCorner> cornerSlots;  // kMaxRowsInFlight * cellsX

private:
    // The cells whose windows lie inside the level's columns, grouped in runs of neighbours: a
    // run holds `cells` cells from column `firstCell` of the grid on, cell c of the run examines
    // level columns cellBounds_[boundsAt + c] ... cellBounds_[boundsAt + c + 1] - 1.
    struct CellRun {
        int firstCell, cells, boundsAt;
    };
    std::vector<CellRun> runs_;
    std::vector<int> cellBounds_;
    float predict_[9];  // predictTransform converted to float, row-major
    bool predictValid_ = false;
};

}  // namespace duolux
