// Registration pyramids: streamed 2x2 / 4x4 reductions of a flash and an ambient luma plane
// that count the reduced flash histogram on the way and turn it into an equalisation table.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "engine/row_operation.h"

namespace duolux {

constexpr int kGreyLevels = 256;
// The reductions and the tables keep this many rows in flight, so that each of four workers
// claims a band of 4 of their short rows at a time.
constexpr unsigned kPyramidRowsInFlight = 16;

// Merges the rows of `partialHistograms` (n x 256 CV_32SC1; kPyramidRowsInFlight rows in the
// operations below) into row 0 and writes the equalisation table of a `columns` x `rows` plane
// into `levelLUT` (1 x 256 CV_8UC1, already allocated), with `pdf` and `cdf` (256 floats each)
// as single-precision working arrays. A plane without pixels gives an all-zero table.
void histogramToLUT(cv::Mat& partialHistograms, int columns, int rows, float* pdf, float* cdf,
                    cv::Mat& levelLUT);

// Reduces a flash and an ambient plane by `factor`, 2 or 4 (2x2 or 4x4 box mean), into new
// planes it creates, and builds the equalisation table of the reduced flash plane once the last
// row is done.
class RowOpReduceAndGenHistLUT : public RowOperationBase {
public:
    RowOpReduceAndGenHistLUT(RowOperationBase* producer, int factor, const cv::Mat& flashSrc,
                             const cv::Mat& ambientSrc, cv::Mat& flashDst, cv::Mat& ambientDst,
                             cv::Mat& levelLUT);
    ~RowOpReduceAndGenHistLUT() override;
    void processRow(unsigned row) override;
    void onAllRowsDone() override;

    int shift;  // log2 of the factor
    cv::Mat flashSrc, ambientSrc, flashDst, ambientDst, levelLUT;
    cv::Mat partialHistograms;
    float pdf[kGreyLevels];
    float cdf[kGreyLevels];
};

// Counts the histogram of a plane as it is and builds its equalisation table.
class RowOpGenHistLUT : public RowOperationBase {
public:
    RowOpGenHistLUT(RowOperationBase* producer, const cv::Mat& histSrc, cv::Mat& levelLUT);
    ~RowOpGenHistLUT() override;
    void processRow(unsigned row) override;
    void onAllRowsDone() override;

    cv::Mat histSrc, levelLUT;
    cv::Mat partialHistograms;
    float pdf[kGreyLevels];
    float cdf[kGreyLevels];
};

// Maps `eqSrc` through `levelLUT` (256 entries) into `eqDst`, which the caller creates with the
// size and type of `eqSrc` (CV_8UC1). With mismatched planes the operation has no rows.
class RowOpEqHist : public RowOperationBase {
public:
    RowOpEqHist(const cv::Mat& eqSrc, const cv::Mat& eqDst, const cv::Mat& levelLUT);
    ~RowOpEqHist() override;
    void processRow(unsigned row) override;

    cv::Mat eqSrc, eqDst, levelLUT;
};

// Adds the operations for levels 1 to 3 behind `firstOp`, which produces level 0 of both
// pyramids and table 0 (the pyramids and tables hold four entries, level 0 already set), runs
// the four as one pipeline and returns when all tables are complete. Level 1 is level 0 / 2,
// level 2 is level 0 / 4 and level 3 is level 1 / 4.
void buildRegistrationPyramids(RowOperationBase& firstOp, std::vector<cv::Mat>& flashPyramid,
                               std::vector<cv::Mat>& ambientPyramid,
                               std::vector<cv::Mat>& levelLUTs);

// The same levels and tables as level 0's operation followed by buildRegistrationPyramids, in
// one run of independent units: unit u makes level-0 rows 8u ... 8u + 7 and the rows of levels
// 1, 2 and 3 made from them, so that a worker reads back only rows it wrote itself. Level 0 is
// `flash` and `ambient` reduced by 1 << level0Shift (1: 2 x 2, 2: 4 x 4), or with level0Shift
// 0 the planes themselves, which are then only counted.
void buildRegistrationPyramidsInBands(const cv::Mat& flash, const cv::Mat& ambient,
                                      int level0Shift, std::vector<cv::Mat>& flashPyramid,
                                      std::vector<cv::Mat>& ambientPyramid,
                                      std::vector<cv::Mat>& levelLUTs);

}  // namespace duolux
