// The integer box reduction of two planes as one row operation.
#pragma once

#include <opencv2/core.hpp>

#include "engine/row_operation.h"

namespace duolux {

// Row r of both outputs from rows factor * r ... factor * r + factor - 1 of the sources
// (factor 2 or 4; trailing rows and columns that fill no block are not read). Rows are
// independent, up to 32 at once. The sources' steps must fit an int.
class RowOpTwoImageBoxReduce : public RowOperationBase {
public:
    // Creates dstA and dstB (sources' size / factor, CV_8UC1); the sources are CV_8UC1 of one
    // size.
    RowOpTwoImageBoxReduce(RowOperationBase* producer, const cv::Mat& srcA, const cv::Mat& srcB,
                           int factor, cv::Mat& dstA, cv::Mat& dstB);

    void processRow(unsigned row) override;

    cv::Mat srcA, srcB, dstA, dstB;
    int factor;
};

}  // namespace duolux
