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
// Two rows of cells of look-ahead keep each window's 6 extra rows equalised in time for cells
// of 10 rows or more.
constexpr unsigned kKeypointLookahead = 2;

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

KeypointGrid computeKeypointGrid(int rows, int columns) {
    KeypointGrid g;
    const double pixels = double(int64_t(std::max(rows, 0)) * std::max(columns, 0));
    g.cellSize = std::max(int(std::sqrt(pixels / double(kCellsTarget)) + 0.5), kMinCellSize);
    gridAxis(columns, g.cellSize, g.cellsX, g.lastCellWidth);
    gridAxis(rows, g.cellSize, g.cellsY, g.lastCellHeight);
    return g;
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
      lastCellHeight(lastCell.height) {
    const size_t cellCount = size_t(cellsX) * size_t(cellsY);
    flashPoints.assign(cellCount, cv::Point2f(0.0f, 0.0f));
    ambientPoints.assign(cellCount, cv::Point2f(0.0f, 0.0f));
    matched.assign(cellCount, 0);
    cellFlashPoints = flashPoints.data();
    cellAmbientPoints = ambientPoints.data();
    cellMatched = matched.data();
    candidateSlots.assign(size_t(kMaxRowsInFlight) * size_t(maxCandidates), CornerCandidate{0, 0});
    scoreSlots.assign(size_t(kMaxRowsInFlight) * size_t(maxCandidates), 0u);
    predictValid_ = predictTransform.rows == 3 && predictTransform.cols == 3 &&
                    predictTransform.type() == CV_64FC1;
    for (int k = 0; k < 9; ++k)
        predict_[k] = predictValid_ ? float(predictTransform.at<double>(k / 3, k % 3)) : 0.0f;
}

RowOpGenKptsPerRow::~RowOpGenKptsPerRow() = default;

void RowOpGenKptsPerRow::processRow(unsigned row) {
    const int j = int(row);
    const size_t slot = size_t(ringSlot(row, kMaxRowsInFlight)) * size_t(maxCandidates);
    CornerCandidate* candidates = &candidateSlots[slot];
    uint32_t* scores = &scoreSlots[slot];
    const int cellHeight = j == cellsY - 1 ? lastCellHeight : cellSize;
    const int y0 = j * cellSize;
    const int stride = int(eqFlash.step[0]);
    for (int i = 0; i < cellsX; ++i) {
        const int k = j * cellsX + i;
        const int cellWidth = i == cellsX - 1 ? lastCellWidth : cellSize;
        const int x0 = i * cellSize;
        const int windowWidth = cellWidth + kWindowMargin;
        const int windowHeight = cellHeight + kWindowMargin;
        // A grid that does not fit the level leaves the cells it cannot hold unmatched.
        if (cellWidth <= 0 || cellHeight <= 0 || x0 < 0 || y0 < 0 ||
            x0 + windowWidth > eqFlash.cols || y0 + windowHeight > eqFlash.rows)
            continue;
        CornerCandidate best{0, 0};
        if (!strongestWindowCorner(eqFlash.ptr(y0) + x0, windowWidth, windowHeight, stride,
                                   fastThreshold, candidates, scores, unsigned(maxCandidates),
                                   &best, nullptr))
            continue;
        if (!predictValid_) continue;
        const cv::Point2f p(float(x0) + float(best.x), float(y0) + float(best.y));
        // The prediction is evaluated in single precision, entries rounded to float.
        const float* h = predict_;
        const float w = h[6] * p.x + h[7] * p.y + h[8];
        const cv::Point2f predicted((h[0] * p.x + h[1] * p.y + h[2]) / w,
                                    (h[3] * p.x + h[4] * p.y + h[5]) / w);
        cellMatched[k] = uint8_t(matchKeypoint(flashLevel, ambientLevel, p, predicted,
                                               minMatchScore, &cellFlashPoints[k],
                                               &cellAmbientPoints[k], unsigned(patchSize),
                                               unsigned(searchSize)));
    }
}

}  // namespace duolux
