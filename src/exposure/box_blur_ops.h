// The box mean of two images of one size as two chained row operations: the first half forms
// the horizontal window sums and accumulates them down the columns into a ring of rows, the
// second half takes vertical window sums as differences of ring rows and normalises them.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "engine/row_operation.h"
#include "exposure/box_filter_kernels.h"

namespace duolux {

// Rows of a band of the first half: each of its units runs this many consecutive rows of one
// strip, so that the strip's running sums stay with one worker over them and a band costs one
// claim. The second half looks this many rows further ahead, since it compares the bands' units
// as rows; within the ring's margin (boxRingRows) with the second half's 8 rows in flight.
constexpr unsigned kBoxSumsBandRows = 4;

// A unit for each column strip of each source's band of rows: unit (2b + i) * strips + s is
// strip s of rows kBoxSumsBandRows * b ... of source i (srcA, then srcB), the last band
// cut at the last row. Each strip keeps its own running sums, over its columns and the
// window's reach beyond them, started at the left end of that reach: the window sums are
// differences in which the sums of the columns further left cancel. A strip's rows run
// strictly in order (its accumulator carries the sums of every row above); with one band of
// units in flight, all strips of both sources advance side by side. Its producer's rows are
// compared as units too: a look-ahead of two bands' units makes a band wait for all its rows.
// Row y of the cumulative window sums lives in ring row y & ringMask.
class RowOpTwoImageBlurMxNU8S1 : public RowOperationBase {
public:
    // `window` is the requested kernel size; a side whose radius would reflect past the far
    // edge of the sources is reduced to the largest odd window that fits (boxWindowExtent).
    // Creates colSumsA and colSumsB as rings of the columns of srcA, CV_32SC1: as many rows as
    // the ring needs, at most the rows of srcA.
    RowOpTwoImageBlurMxNU8S1(RowOperationBase* producer, const cv::Mat& srcA, const cv::Mat& srcB,
                             cv::Size window, cv::Mat& colSumsA, cv::Mat& colSumsB);
    ~RowOpTwoImageBlurMxNU8S1() override;

    void processRow(unsigned row) override;
    void releaseBuffers() override;

    cv::Mat srcA;
    cv::Mat srcB;
    int kernelWidth;   // the window actually summed
    int kernelHeight;
    int strips;        // column strips of each row
    cv::Mat rowAccA;   // strips x columns, running sums of all rows so far (row s: strip s)
    cv::Mat rowAccB;
    cv::Mat colSumsA;  // ring of cumulative horizontal window sums
    cv::Mat colSumsB;
    int ringMask;
};

// Vertical window sums and normalisation; up to 8 rows in flight, a scratch row for each
// worker slot. Looks kernelHeight / 2 rows ahead into the first half's ring, and a band further in its
// units: the first half's units are compared as rows, and the last unit of a band completes
// after its first.
class RowOpTwoImageBlurMxNU8S2 : public RowOperationBase {
public:
    // Reads the rings of `sums`. `window` must be the one given to the first half (it is
    // reduced the same way). Creates dstA and dstB with the size of the first half's sources,
    // CV_8UC1; they may be those sources, since row r is written only after the first half has
    // read it.
    RowOpTwoImageBlurMxNU8S2(RowOpTwoImageBlurMxNU8S1* sums, cv::Size window, cv::Mat& dstA,
                             cv::Mat& dstB);
    ~RowOpTwoImageBlurMxNU8S2() override;

    void processRow(unsigned row) override;
    void releaseBuffers() override;

    cv::Mat colSumsA;
    cv::Mat colSumsB;
    int kernelWidth;
    int kernelHeight;
    cv::Mat dstA;
    cv::Mat dstB;
    int normShift;
    int16_t normScale;
    cv::Mat windowScratch;  // a row for each worker slot (workerSlot)
    int ringMask;
    // A one-pixel window copies the sums: its Q15 factor (32768) does not fit normScale.
    bool normIdentity;
};

// The box mean of two images of one size in one row operation, the vertical window first:
// each unit keeps the window's column sums of one column strip of one source (its columns
// and the horizontal window's reach beyond them) and moves them down its band's rows, adding
// the row entering the window and subtracting the one leaving it; each row's horizontal
// window sums are differences of the running sums of those column sums, normalised to the
// means. The same bytes as the two halves above, without their ring of 32-bit sums: the
// window's source rows are what it keeps. Units are numbered as in RowOpTwoImageBlurMxNU8S1
// (band, source, strip), and a strip's units run strictly in order, one band in flight.
class RowOpTwoImageBoxMean : public RowOperationBase {
public:
    // The images have `rows` rows; srcA and srcB hold row y in row y mod their rows: rings of
    // at least sourceRingRows rows filled by the producer, or planes of every row. The
    // producer's row y, if any, is row y of both images; a band waits for every row its
    // windows reach. `window` is reduced as in the halves above (boxWindowExtent). Creates
    // dstA and dstB as rings of the columns of srcA, CV_8UC1: the mean of row r lives in row r
    // mod their rows, enough rows for a consumer of one row per mean row with at most
    // kMaxRowsInFlight rows in flight and a look-ahead of consumerLookahead(); a plane of no
    // more rows than that has every row in its own.
    RowOpTwoImageBoxMean(RowOperationBase* producer, const cv::Mat& srcA, const cv::Mat& srcB,
                         int rows, cv::Size window, cv::Mat& dstA, cv::Mat& dstB);
    ~RowOpTwoImageBoxMean() override;

    void processRow(unsigned unit) override;
    void releaseBuffers() override;

    // The rows a ring of source rows needs behind a producer of `producerRows` rows with at
    // most kMaxRowsInFlight in flight, its row y being row y of images of `rows` x `cols`
    // (at most `rows`: a plane of every row).
    static int sourceRingRows(int rows, int cols, cv::Size window, unsigned producerRows);

    // The look-ahead, in its rows, that makes a consumer of one row per mean row start row r
    // only once every unit of r's band is complete.
    unsigned consumerLookahead() const { return consumerLookahead_; }

    cv::Mat srcA;
    cv::Mat srcB;
    cv::Mat dstA;
    cv::Mat dstB;
    int rows;          // of the images
    int kernelWidth;   // the window actually summed
    int kernelHeight;
    int strips;        // column strips of each row
    BoxNormalization norm;
    cv::Mat columnSumsA;  // strips x columns, CV_32SC1: row s holds strip s's column sums
    cv::Mat columnSumsB;
    cv::Mat prefixScratch;  // a row for each worker slot (workerSlot)
    cv::Mat windowScratch;

private:
    unsigned consumerLookahead_;
};

}  // namespace duolux
