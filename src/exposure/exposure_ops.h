// Row operations of the exposure equalisation, around the streamed box blur.
#pragma once

#include <atomic>
#include <cstdint>

#include <opencv2/core.hpp>

#include "engine/row_operation.h"

namespace duolux {

// The planes and tables of the tone-curve pass (256-entry continuous CV_8UC1 tables), which
// two operations make: row(r) tone-maps row r of the ambient luma with ambientTable and row r
// of the flash luma with flashTable. Outputs may be the inputs. Flash pixels inside
// `flashLeft` are not written: a later operation writes them from the source. With
// `ambientSum`, the pixels of every ambient source row are added to it before the row is
// tone-mapped (the sum is exact in any order of the rows).
struct ToneCurves {
    // Creates ambientDst and flashDst with the sizes of the sources (no reallocation when
    // they already have them).
    ToneCurves(const cv::Mat& ambientSrc, const cv::Mat& flashSrc, const cv::Mat& ambientTable,
               const cv::Mat& flashTable, cv::Mat& ambientDst, cv::Mat& flashDst,
               const cv::Rect& flashLeft, std::atomic<uint64_t>* ambientSum);
    void row(int r);

    cv::Mat ambientSrc;
    cv::Mat flashSrc;
    cv::Mat ambientTable;
    cv::Mat flashTable;
    cv::Mat ambientDst;
    cv::Mat flashDst;
    cv::Rect flashLeft;
    std::atomic<uint64_t>* ambientSum;
};

// The tone curves a row at a time.
class RowOpBrighten : public RowOperationBase {
public:
    RowOpBrighten(const cv::Mat& ambientSrc, const cv::Mat& flashSrc, const cv::Mat& ambientTable,
                  const cv::Mat& flashTable, cv::Mat& ambientDst, cv::Mat& flashDst,
                  const cv::Rect& flashLeft = cv::Rect(),
                  std::atomic<uint64_t>* ambientSum = nullptr);
    ~RowOpBrighten() override;

    void processRow(unsigned row) override;

    ToneCurves curves;
};

// RowOpBrighten and RowOpTwoImageDownscaleBy2U8 in one pass: unit r tone-maps rows 2r and
// 2r + 1 (the last unit also an odd last row) and reduces the pair into row r mod the rows of
// the half-size outputs while its rows are still in the worker's caches, so no other worker
// reads them back. The flash pair reduced is the tone-mapped one, or with `halveFlashSource`
// the source's (the flash curve is then the identity and `flashLeft` covers the pair).
class RowOpBrightenAndHalve : public RowOperationBase {
public:
    // Creates ambientDst and flashDst as ToneCurves does, and halfAmbient and halfFlash as
    // RowOpTwoImageDownscaleBy2U8 does with `ringRows`. The sources have at least two rows.
    // Behind `producer` when given, whose unit r has written rows 2r and 2r + 1 of ambientSrc
    // once it is complete.
    RowOpBrightenAndHalve(RowOperationBase* producer, const cv::Mat& ambientSrc,
                          const cv::Mat& flashSrc, const cv::Mat& ambientTable,
                          const cv::Mat& flashTable, cv::Mat& ambientDst, cv::Mat& flashDst,
                          const cv::Rect& flashLeft,
                          std::atomic<uint64_t>* ambientSum, bool halveFlashSource,
                          cv::Mat& halfAmbient, cv::Mat& halfFlash, int ringRows);
    ~RowOpBrightenAndHalve() override;

    void processRow(unsigned row) override;

    ToneCurves curves;
    cv::Mat flashHalved;  // flashSrc or flashDst
    cv::Mat halfAmbient;
    cv::Mat halfFlash;
};

// 2:1 reduction of both planes: unit r averages rows 2r and 2r + 1 (boxReduceRow2) into row
// r mod the rows of the outputs. An odd last row or column is left out.
class RowOpTwoImageDownscaleBy2U8 : public RowOperationBase {
public:
    // Creates dstA and dstB with the columns of srcA / 2, CV_8UC1: as rings of `ringRows`
    // rows, or with the rows of srcA / 2 when that is not more or ringRows is 0.
    RowOpTwoImageDownscaleBy2U8(RowOperationBase* producer, const cv::Mat& srcA,
                                const cv::Mat& srcB, cv::Mat& dstA, cv::Mat& dstB,
                                int ringRows = 0);
    ~RowOpTwoImageDownscaleBy2U8() override;

    void processRow(unsigned row) override;

    cv::Mat srcA;
    cv::Mat srcB;
    cv::Mat dstA;
    cv::Mat dstB;
};

// Unit r scales luma rows 2r and 2r + 1 of both frames block by block with the gain pair
// looked up from the blurred half-size means at (r, j). Luma of an odd last row or column is
// not covered and keeps its tone-mapped value. The means of half row r are row r mod the rows
// of the mean planes: rings of rows, or planes of all the half rows.
class RowOpEqualizeIntensities : public RowOperationBase {
public:
    // Creates ambientDst and flashDst with the sizes of the sources. `lookahead`: the
    // producer's (see RowOpTwoImageBoxMean::consumerLookahead).
    RowOpEqualizeIntensities(RowOperationBase* producer, const cv::Mat& ambientSrc,
                             const cv::Mat& flashSrc, const cv::Mat& ambientMean,
                             const cv::Mat& flashMean, const cv::Mat& gainTable,
                             cv::Mat& ambientDst, cv::Mat& flashDst, unsigned lookahead = 0);
    ~RowOpEqualizeIntensities() override;

    void processRow(unsigned row) override;
    void releaseBuffers() override;

    cv::Mat ambientSrc;
    cv::Mat flashSrc;
    cv::Mat ambientMean;
    cv::Mat flashMean;
    cv::Mat gainTable;  // 256 x 256 CV_16UC2, [flash mean][ambient mean]
    cv::Mat ambientDst;
    cv::Mat flashDst;
};

}  // namespace duolux
