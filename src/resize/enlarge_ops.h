// The enlargement of two 8-bit one-channel planes of one size to one larger size as rows for
// the workers: the first plane with the bytes of cv::resize INTER_LINEAR, the second with those
// of INTER_NEAREST.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "engine/row_operation.h"
#include "resize/enlarge_rows.h"

namespace duolux {

class EnlargeLinearNearest;

// The horizontal bilinear pass of every source row of the first plane.
class RowOpLinearColumns : public RowOperationBase {
public:
    RowOpLinearColumns(RowOperationBase* producer, EnlargeLinearNearest& owner, unsigned rows);
    void processRow(unsigned row) override;

private:
    EnlargeLinearNearest& owner_;
};

// Output row y of both planes: the vertical bilinear pass of the first, the nearest row of the
// second. Waits for every row of the horizontal pass.
class RowOpEnlargedRows : public RowOperationBase {
public:
    RowOpEnlargedRows(RowOperationBase* producer, EnlargeLinearNearest& owner, unsigned rows);
    void processRow(unsigned row) override;
    void onAllRowsDone() override;

private:
    EnlargeLinearNearest& owner_;
    // The last nearest row each worker slot wrote and the source row it came from: a row of an
    // enlarged plane repeats the one of the same source row.
    int lastSource_[kWorkerSlots];
    int lastRow_[kWorkerSlots];
};

// The two operations and what they share. The sources exist only once `producer` runs: it
// calls start() before it completes, and the rows run after it.
class EnlargeLinearNearest {
public:
    // Whether the rows handle an enlargement from `src` to `dst`: larger on both axes.
    static bool handles(cv::Size src, cv::Size dst);

    // Builds the tables of an enlargement from srcSize to dstSize (handles() must hold).
    EnlargeLinearNearest(RowOperationBase* producer, cv::Size srcSize, cv::Size dstSize);
    EnlargeLinearNearest(const EnlargeLinearNearest&) = delete;
    EnlargeLinearNearest& operator=(const EnlargeLinearNearest&) = delete;

    // Takes the sources (CV_8UC1 of srcSize) and creates the outputs at dstSize, each in a
    // mapping of its own, with the horizontal pass's scratch. The planes must stay alive
    // until the rows have run.
    void start(const cv::Mat& linearSrc, const cv::Mat& nearestSrc, cv::Mat& linearDst,
               cv::Mat& nearestDst);

    RowOpLinearColumns& columns() { return columns_; }
    RowOpEnlargedRows& rows() { return rows_; }

private:
    friend class RowOpLinearColumns;
    friend class RowOpEnlargedRows;

    cv::Size srcSize_, dstSize_;
    std::vector<LinearTap> columnTaps_, rowTaps_;
    std::vector<int32_t> nearestColumns_, nearestRows_;
    cv::Mat linearSrc_, nearestSrc_, linearDst_, nearestDst_;
    cv::Mat horizontal_;  // CV_16SC1, a row of the horizontal pass for each source row
    RowOpLinearColumns columns_;
    RowOpEnlargedRows rows_;
};

}  // namespace duolux
