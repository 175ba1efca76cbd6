// Row operations of the pyramid builders: one coarser level per operation, one output row per
// unit of work, each reading input rows up to 2r + 2 (look-ahead 2 against its producer).
#pragma once

#include <opencv2/core.hpp>

#include "engine/row_operation.h"

namespace duolux {

// One level of two one-channel 8-bit images of equal size (the two luma planes at level 1).
// Rows are mirrored by the row count of srcA, and both images use srcA's width.
class RowOp2Img1ChPyrDownU8 : public RowOperationBase {
public:
    // Creates dstA and dstB at ((rows + 1) / 2, (cols + 1) / 2) of srcA, first releasing any of
    // them that shares its buffer with an input (or dstB with dstA).
    RowOp2Img1ChPyrDownU8(RowOperationBase* producer, const cv::Mat& srcA, const cv::Mat& srcB,
                          cv::Mat& dstA, cv::Mat& dstB);
    void processRow(unsigned row) override;

    cv::Mat srcA, srcB;
    cv::Mat dstA, dstB;
    cv::Mat rowScratch;  // vertical sums, CV_16UC1, srcA's width: a row per worker slot
};

// One level of luma and VU of both frames. The VU inputs ride one level behind the luma inputs,
// so all four have the same rows (and VU pairs = luma columns); rows are mirrored by the row
// count of ambientYSrc.
class RowOp2ImgYUVPyrDownU8 : public RowOperationBase {
public:
    RowOp2ImgYUVPyrDownU8(RowOperationBase* producer, const cv::Mat& ambientYSrc,
                          const cv::Mat& ambientVUSrc, const cv::Mat& flashYSrc,
                          const cv::Mat& flashVUSrc, cv::Mat& ambientYDst, cv::Mat& ambientVUDst,
                          cv::Mat& flashYDst, cv::Mat& flashVUDst);
    void processRow(unsigned row) override;

    cv::Mat ambientYSrc, ambientVUSrc, flashYSrc, flashVUSrc;
    cv::Mat ambientYDst, ambientVUDst, flashYDst, flashVUDst;
    cv::Mat rowScratch;  // a CV_16UC2 row per worker slot, room for a luma or a VU row of sums
};

}  // namespace duolux
