#include "exposure/box_blur_ops.h"

#include <algorithm>

#include "engine/borders.h"
#include "exposure/box_filter_kernels.h"

namespace duolux {

namespace {

inline uint32_t* sumsRow(cv::Mat& sums, int y) { return sums.ptr<uint32_t>(y); }

constexpr unsigned kUnitsPerRow = 2;  // of the first half: one for each source

}  // namespace

RowOpTwoImageBlurMxNU8S1::RowOpTwoImageBlurMxNU8S1(RowOperationBase* producer_,
                                                   const cv::Mat& srcA_, const cv::Mat& srcB_,
                                                   cv::Size window, cv::Mat& colSumsA_,
                                                   cv::Mat& colSumsB_)
    : RowOperationBase(producer_, 2u * static_cast<unsigned>(srcA_.rows), kUnitsPerRow, 0),
      srcA(srcA_),
      srcB(srcB_),
      kernelWidth(boxWindowExtent(window.width, srcA_.cols)),
      kernelHeight(boxWindowExtent(window.height, srcA_.rows)),
      rowAccA(1, srcA_.cols, CV_32SC1, cv::Scalar(0)),
      rowAccB(1, srcA_.cols, CV_32SC1, cv::Scalar(0)),
      ringMask(boxRingRows(kernelHeight) - 1) {
    // Row y lives in slot y & ringMask; a plane of no more rows than the ring has its rows in
    // their own slots, so it needs only its own rows.
    const int ringRows = std::min(ringMask + 1, srcA_.rows);
    colSumsA_.create(ringRows, srcA_.cols, CV_32SC1);
    colSumsB_.create(ringRows, srcA_.cols, CV_32SC1);
    colSumsA = colSumsA_;
    colSumsB = colSumsB_;
}

RowOpTwoImageBlurMxNU8S1::~RowOpTwoImageBlurMxNU8S1() { releaseBuffers(); }

void RowOpTwoImageBlurMxNU8S1::processRow(unsigned unit) {
    const int n = srcA.cols;
    if (n == 0) return;
    const unsigned row = unit / kUnitsPerRow;
    const int y = static_cast<int>(ringSlot(row, static_cast<unsigned>(ringMask) + 1u));
    const bool second = unit % kUnitsPerRow != 0;
    uint32_t* acc = (second ? rowAccB : rowAccA).ptr<uint32_t>();
    accumulatePrefixRow((second ? srcB : srcA).ptr<unsigned char>(static_cast<int>(row)), n, acc,
                        acc);
    windowSumRow(acc, n, kernelWidth / 2, sumsRow(second ? colSumsB : colSumsA, y));
}

void RowOpTwoImageBlurMxNU8S1::releaseBuffers() {
    srcA.release();
    srcB.release();
    rowAccA.release();
    rowAccB.release();
    colSumsA.release();
    colSumsB.release();
}

RowOpTwoImageBlurMxNU8S2::RowOpTwoImageBlurMxNU8S2(RowOpTwoImageBlurMxNU8S1* sums, cv::Size window,
                                                   cv::Mat& dstA_, cv::Mat& dstB_)
    : RowOperationBase(sums, sums->totalRows / kUnitsPerRow, kMaxRowsInFlight,
                       static_cast<unsigned>(sums->kernelHeight / 2) + 1u),
      colSumsA(sums->colSumsA),
      colSumsB(sums->colSumsB),
      kernelWidth(boxWindowExtent(window.width, sums->colSumsA.cols)),
      kernelHeight(boxWindowExtent(window.height, sums->srcA.rows)),
      windowScratch(static_cast<int>(kMaxRowsInFlight), sums->colSumsA.cols, CV_32SC1),
      ringMask(sums->ringMask) {
    const BoxNormalization norm = boxNormalization(kernelWidth, kernelHeight, true);
    normShift = norm.shift;
    normScale = norm.scale;
    normIdentity = norm.identity;
    const cv::Size size(colSumsA.cols, static_cast<int>(totalRows));
    dstA_.create(size, CV_8UC1);
    dstB_.create(size, CV_8UC1);
    dstA = dstA_;
    dstB = dstB_;
}

RowOpTwoImageBlurMxNU8S2::~RowOpTwoImageBlurMxNU8S2() { releaseBuffers(); }

void RowOpTwoImageBlurMxNU8S2::processRow(unsigned row) {
    const int n = colSumsA.cols;
    if (n == 0) return;
    const int N = static_cast<int>(totalRows);
    const int r = static_cast<int>(row);
    const size_t stride = colSumsA.step1();
    const BoxNormalization norm{normShift, normScale, normIdentity};
    uint32_t* S = windowScratch.ptr<uint32_t>(static_cast<int>(row % kMaxRowsInFlight));
    const unsigned mask = static_cast<unsigned>(ringMask);
    verticalWindowSum(colSumsA.ptr<uint32_t>(), stride, mask, N, r, kernelHeight / 2, n, S);
    normalizeWindowRow(S, n, norm, dstA.ptr<unsigned char>(r));
    verticalWindowSum(colSumsB.ptr<uint32_t>(), colSumsB.step1(), mask, N, r, kernelHeight / 2, n,
                      S);
    normalizeWindowRow(S, n, norm, dstB.ptr<unsigned char>(r));
}

void RowOpTwoImageBlurMxNU8S2::releaseBuffers() {
    colSumsA.release();
    colSumsB.release();
    dstA.release();
    dstB.release();
    windowScratch.release();
}

}  // namespace duolux
