/*
 * Divides a grey plane into a grid of cells, finds the strongest corner of each cell and matches
 * it in the ambient plane from the position a 3 x 3 transform predicts. One unit of work is a row
 * of cells. The column limits are worked out once and shared by all units. One operation searches
 * and matches in a single pass, or takes corners found earlier; the other only searches. Results
 * are stored by cell index, row times cellsX plus column, so units write separate entries and a
 * cell without a corner keeps its zeros.
 */
#include "registration/row_keypoints.h"

#include <algorithm>
#include <cmath>

#include "engine/borders.h"
#include "registration/keypoint_matcher.h"

namespace duolux {

namespace {

constexpr int kCellsTarget = 2000;
constexpr int kMinCellSize = 10;
constexpr int kWindowMargin = 6;  // 3 pixels of circle on either side of a cell
constexpr int kCircleRadius = kWindowMargin / 2;
// Two rows of cells of look-ahead keep each window's 6 extra rows equalised in time for cells
// of 10 rows or more.
constexpr unsigned kKeypointLookahead = 2;

// The margin comes off first, and a remainder becomes a smaller last cell: an extent of 1024 with
// cells of 20 leaves 1018, so 50 full cells and one of 18. Without a remainder the last cell is
// full size. An extent of 6 or less gives no cells.
void gridAxis(int extent, int cellSize, int& cells, int& lastCell) {
    const int span = extent - kWindowMargin;
    const int q = span / cellSize;
    const int rem = span - q * cellSize;
    if (rem > 0) {
        cells = q + 1;
        lastCell = rem;
    } else {
        cells = std::max(q, 0);
        lastCell = cellSize;
    }
}

unsigned cellRows(const cv::Mat& eqFlash, cv::Size cells) {
    if (eqFlash.type() != CV_8UC1 || cells.width <= 0 || cells.height <= 0) return 0;
    return unsigned(cells.height);
}

}  // namespace

// Aims at about 2000 square cells. For 1024 x 768 the square root of 393.2 is 19.8, rounded to 20,
// which gives 51 x 39 = 1989 cells, the last column 18 wide and the last row 2 high. On small
// planes the minimum size takes over and there are fewer cells.
KeypointGrid computeKeypointGrid(int rows, int columns) {
    KeypointGrid g;
    // Multiplied in 64 bits because the product of two int sizes can overflow 32; negative sizes
    // count as zero.
    const double pixels = double(int64_t(std::max(rows, 0)) * std::max(columns, 0));
    g.cellSize = std::max(int(std::sqrt(pixels / double(kCellsTarget)) + 0.5), kMinCellSize);
    gridAxis(columns, g.cellSize, g.cellsX, g.lastCellWidth);
    gridAxis(rows, g.cellSize, g.cellsY, g.lastCellHeight);
    return g;
}

// Neighbouring cells share a limit, so a run of n cells stores n + 1 of them: three cells of size
// 20 with a last width of 5 give 3, 23, 43, 48 and need at least 51 columns. A cell whose window
// would pass the right edge is left out.
KeypointCellColumns::KeypointCellColumns(int columns, int cellsX, int lastCellWidth,
                                         int cellSize) {
    // Examined columns of cell i: x0 + 3 ... x0 + width + 2, its window x0 ... x0 + width + 5.
    for (int i = 0; i < cellsX; ++i) {
        const int width = i == cellsX - 1 ? lastCellWidth : cellSize;
        const int64_t x0 = int64_t(i) * cellSize;
        if (width <= 0 || x0 < 0 || x0 + width + kWindowMargin > columns) continue;
        const int from = int(x0) + kCircleRadius;
        // A run continues only while cell numbers and columns both adjoin, since findCorners hands
        // a whole run to one call with consecutive limits.
        if (runs_.empty() || runs_.back().firstCell + runs_.back().cells != i ||
            bounds_.back() != from) {
            runs_.push_back(CellRun{i, 0, int(bounds_.size())});
            bounds_.push_back(from);
        }
        ++runs_.back().cells;
        bounds_.push_back(from + width);
    }
}

// `corners` points at the entry of the row's first cell and is indexed by cell number, so entries
// of cells left out above stay as the caller set them.
void KeypointCellColumns::findCorners(const cv::Mat& eqFlash, int top, int cellHeight,
                                      int threshold, uint8_t* scoreRow,
                                      CellCorner* corners) const {
    const int stride = int(eqFlash.step[0]);
    const uint8_t* examinedRow = eqFlash.ptr(top + kCircleRadius);
    for (const CellRun& run : runs_)
        strongestCellCorners(examinedRow, stride, threshold, cellHeight,
                             &bounds_[size_t(run.boundsAt)], run.cells, scoreRow,
                             corners + run.firstCell);
}

// `top` is set only on success, while `cellHeight` is written either way. The 6 extra rows are the
// circle's reach above and below the examined rows.
bool keypointCellRowFits(int j, int cellsY, int lastCellHeight, int cellSize, int levelRows,
                         int& top, int& cellHeight) {
    cellHeight = j == cellsY - 1 ? lastCellHeight : cellSize;
    const int64_t y0 = int64_t(j) * cellSize;
    // A grid that does not fit the level leaves the cells it cannot hold unmatched.
    if (cellHeight <= 0 || y0 < 0 || y0 + cellHeight + kWindowMargin > levelRows) return false;
    top = int(y0);
    return true;
}

RowOpGenKptsPerRow::RowOpGenKptsPerRow(RowOperationBase* producer_, const cv::Mat& eqFlash_,
                                       const cv::Mat& flashLevel_, const cv::Mat& ambientLevel_,
                                       std::vector<cv::Point2f>& flashPoints,
                                       std::vector<cv::Point2f>& ambientPoints,
                                       std::vector<uint8_t>& matched,
                                       const cv::Mat& predictTransform_, cv::Size cells,
                                       cv::Size lastCell, int cellSize_)
    : RowOperationBase(producer_, cellRows(eqFlash_, cells), kMaxRowsInFlight, kKeypointLookahead),
      eqFlash(eqFlash_),
      flashLevel(flashLevel_),
      ambientLevel(ambientLevel_),
      predictTransform(predictTransform_),
      cellSize(cellSize_),
      cellsX(std::max(cells.width, 0)),
      cellsY(std::max(cells.height, 0)),
      lastCellWidth(lastCell.width),
      lastCellHeight(lastCell.height),
      columns_(eqFlash_.cols, std::max(cells.width, 0), lastCell.width, cellSize_) {
    // Rows of cells cost several times more where the border cuts their search windows (the
    // first and last rows): one row per claim, so that the others go to the free workers.
    maxRowsPerClaim = 1;
    const size_t cellCount = size_t(cellsX) * size_t(cellsY);
    flashPoints.assign(cellCount, cv::Point2f(0.0f, 0.0f));
    ambientPoints.assign(cellCount, cv::Point2f(0.0f, 0.0f));
    matched.assign(cellCount, 0);
    // The units write through these raw pointers, so the caller must keep the three vectors alive
    // and must not resize them until the run has ended.
    cellFlashPoints = flashPoints.data();
    cellAmbientPoints = ambientPoints.data();
    cellMatched = matched.data();
    scoreRowSlots.assign(size_t(kMaxRowsInFlight) * size_t(std::max(eqFlash.cols, 0)), 0);
    cornerSlots.assign(size_t(kMaxRowsInFlight) * size_t(cellsX), CellCorner{0, {0, 0}});
    // Checked before the entries are read, because at<double> is valid only for a CV_64FC1 matrix.
    // Without a valid prediction no cell is matched.
    predictValid_ = predictTransform.rows == 3 && predictTransform.cols == 3 &&
                    predictTransform.type() == CV_64FC1;
    for (int k = 0; k < 9; ++k)
        predict_[k] = predictValid_ ? float(predictTransform.at<double>(k / 3, k % 3)) : 0.0f;
}

RowOpGenKptsPerRow::~RowOpGenKptsPerRow() = default;

void RowOpGenKptsPerRow::processRow(unsigned row) {
    const int j = int(row);
    int y0 = 0, cellHeight = 0;
    if (!keypointCellRowFits(j, cellsY, lastCellHeight, cellSize, eqFlash.rows, y0, cellHeight))
        return;
    const CellCorner* corners = nullptr;
    // Corners found earlier must use the same grid, as they are indexed by cellsX;
    // RowOpCellCorners fills its `corners` in this layout.
    if (foundCorners != nullptr) {
        corners = foundCorners + size_t(j) * size_t(cellsX);
    } else {
        const unsigned slot = ringSlot(row, kMaxRowsInFlight);
        uint8_t* scoreRow = scoreRowSlots.data() + size_t(slot) * size_t(eqFlash.cols);
        CellCorner* found = cornerSlots.data() + size_t(slot) * size_t(cellsX);
        columns_.findCorners(eqFlash, y0, cellHeight, fastThreshold, scoreRow, found);
        corners = found;
    }
    if (!predictValid_) return;
    columns_.forEachCell([&](int i) {
        const CellCorner& best = corners[i];
        // Score 0 is the initial value and means the cell has no corner; its match flag stays 0.
        if (best.score == 0) return;
        const int k = j * cellsX + i;
        // A corner's x is a plane column, while its y counts from the first examined row. With
        // cells of 20, a corner at x 47, y 4 in cell 2 of row 1 gives u = 7, v = 7 and the
        // keypoint (47, 27).
        const int x0 = i * cellSize;
        // Window coordinates (u, v) of the corner, then the keypoint x0 + u, y0 + v.
        const int u = best.at.x - x0, v = best.at.y + kCircleRadius;
        const cv::Point2f p(float(x0) + float(u), float(y0) + float(v));
        // The prediction is evaluated in single precision, entries rounded to float.
        const float* h = predict_;
        const float w = h[6] * p.x + h[7] * p.y + h[8];
        const cv::Point2f predicted((h[0] * p.x + h[1] * p.y + h[2]) / w,
                                    (h[3] * p.x + h[4] * p.y + h[5]) / w);
        cellMatched[k] = uint8_t(matchKeypoint(flashLevel, ambientLevel, p, predicted,
                                               minMatchScore, &cellFlashPoints[k],
                                               &cellAmbientPoints[k], unsigned(patchSize),
                                               unsigned(searchSize)));
    });
}

// The search half of RowOpGenKptsPerRow, needing neither the ambient plane nor a transform, so it
// can run before a prediction is known.
RowOpCellCorners::RowOpCellCorners(RowOperationBase* producer_, const cv::Mat& eqFlash,
                                   cv::Size cells, cv::Size lastCell, int cellSize)
    : RowOperationBase(producer_, cellRows(eqFlash, cells), kMaxRowsInFlight, kKeypointLookahead),
      eqFlash_(eqFlash),
      cellSize_(cellSize),
      cellsX_(std::max(cells.width, 0)),
      cellsY_(std::max(cells.height, 0)),
      lastCellHeight_(lastCell.height),
      columns_(eqFlash.cols, std::max(cells.width, 0), lastCell.width, cellSize) {
    maxRowsPerClaim = 1;
    corners.assign(size_t(cellsX_) * size_t(cellsY_), CellCorner{0, {0, 0}});
    // One score row per worker slot, not per row in flight: it is scratch space for a single
    // findCorners call, and the corners themselves go straight to their final entries.
    scoreRows_.assign(size_t(kWorkerSlots) * size_t(std::max(eqFlash.cols, 0)), 0);
}

void RowOpCellCorners::processRow(unsigned row) {
    const int j = int(row);
    int y0 = 0, cellHeight = 0;
    if (!keypointCellRowFits(j, cellsY_, lastCellHeight_, cellSize_, eqFlash_.rows, y0,
                             cellHeight))
        return;
    uint8_t* scoreRow = scoreRows_.data() + size_t(workerSlot()) * size_t(eqFlash_.cols);
    columns_.findCorners(eqFlash_, y0, cellHeight, kKeypointFastThreshold, scoreRow,
                         corners.data() + size_t(j) * size_t(cellsX_));
}

}  // namespace duolux
