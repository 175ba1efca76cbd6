#include "exposure/box_blur_ops.h"

#include <algorithm>

#include "engine/borders.h"
#include "exposure/box_filter_kernels.h"
#include "memory/plane_allocator.h"

namespace duolux {

namespace {

inline uint32_t* sumsRow(cv::Mat& sums, int y) { return sums.ptr<uint32_t>(y); }

// Strips of at least 4 window radii: the strips' own reach beyond their columns adds at most
// half of their width again to the running sums.
constexpr int kMaxStrips = 4;

int stripCount(int columns, int kernelWidth) {
    const int radius = kernelWidth / 2;
    return std::max(1, std::min(kMaxStrips, columns / (4 * (radius + 1))));
}

// Units of a band of the first half: every strip of both sources.
unsigned unitsPerBand(const cv::Mat& src, cv::Size window) {
    return 2u * static_cast<unsigned>(stripCount(src.cols, boxWindowExtent(window.width, src.cols)));
}

unsigned bandCount(const cv::Mat& src) {
    return (static_cast<unsigned>(src.rows) + kBoxSumsBandRows - 1u) / kBoxSumsBandRows;
}

// Output columns of strip s, and the first column its running sums start at.
struct Strip {
    int from, to, sumsFrom, sumsTo;
};
Strip stripColumns(int s, int strips, int columns, int radius) {
    Strip strip;
    strip.from = static_cast<int>(int64_t(columns) * s / strips);
    strip.to = static_cast<int>(int64_t(columns) * (s + 1) / strips);
    strip.sumsFrom = s == 0 ? 0 : std::max(0, strip.from - radius - 1);
    strip.sumsTo = s == strips - 1 ? columns : std::min(columns, strip.to + radius);
    return strip;
}

}  // namespace

RowOpTwoImageBlurMxNU8S1::RowOpTwoImageBlurMxNU8S1(RowOperationBase* producer_,
                                                   const cv::Mat& srcA_, const cv::Mat& srcB_,
                                                   cv::Size window, cv::Mat& colSumsA_,
                                                   cv::Mat& colSumsB_)
    : RowOperationBase(producer_, bandCount(srcA_) * unitsPerBand(srcA_, window),
                       unitsPerBand(srcA_, window), 2u * unitsPerBand(srcA_, window)),
      srcA(srcA_),
      srcB(srcB_),
      kernelWidth(boxWindowExtent(window.width, srcA_.cols)),
      kernelHeight(boxWindowExtent(window.height, srcA_.rows)),
      strips(stripCount(srcA_.cols, kernelWidth)),
      rowAccA(planeInOwnMapping(cv::Size(srcA_.cols, strips), CV_32SC1)),
      rowAccB(planeInOwnMapping(cv::Size(srcA_.cols, strips), CV_32SC1)),
      ringMask(boxRingRows(kernelHeight) - 1) {
    // Row y lives in slot y & ringMask; a plane of no more rows than the ring has its rows in
    // their own slots, so it needs only its own rows.
    rowAccA.setTo(cv::Scalar(0));
    rowAccB.setTo(cv::Scalar(0));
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
    const unsigned k = static_cast<unsigned>(strips);
    const int s = static_cast<int>(unit % k);
    const bool second = (unit / k) % 2u != 0;
    const unsigned band = unit / (2u * k);
    const int radius = kernelWidth / 2;
    const Strip strip = stripColumns(s, strips, n, radius);
    uint32_t* acc = (second ? rowAccB : rowAccA).ptr<uint32_t>(s);
    const cv::Mat& source = second ? srcB : srcA;
    cv::Mat& sums = second ? colSumsB : colSumsA;
    const unsigned first = band * kBoxSumsBandRows;
    const unsigned end = std::min(first + kBoxSumsBandRows, static_cast<unsigned>(source.rows));
    for (unsigned row = first; row < end; ++row) {
        const int y = static_cast<int>(ringSlot(row, static_cast<unsigned>(ringMask) + 1u));
        const unsigned char* src = source.ptr<unsigned char>(static_cast<int>(row));
        accumulatePrefixRow(src + strip.sumsFrom, strip.sumsTo - strip.sumsFrom,
                            acc + strip.sumsFrom, acc + strip.sumsFrom);
        windowSumColumns(acc, n, radius, strip.from, strip.to, sumsRow(sums, y));
    }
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
    : RowOperationBase(sums, static_cast<unsigned>(sums->srcA.rows), kMaxRowsInFlight,
                       static_cast<unsigned>(sums->kernelHeight / 2) + kBoxSumsBandRows),
      colSumsA(sums->colSumsA),
      colSumsB(sums->colSumsB),
      kernelWidth(boxWindowExtent(window.width, sums->colSumsA.cols)),
      kernelHeight(boxWindowExtent(window.height, sums->srcA.rows)),
      windowScratch(static_cast<int>(kWorkerSlots), sums->colSumsA.cols, CV_32SC1),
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
    uint32_t* S = windowScratch.ptr<uint32_t>(static_cast<int>(workerSlot()));
    const unsigned mask = static_cast<unsigned>(ringMask);
    verticalWindowMeanRow(colSumsA.ptr<uint32_t>(), stride, mask, N, r, kernelHeight / 2, n, norm,
                          S, dstA.ptr<unsigned char>(r));
    verticalWindowMeanRow(colSumsB.ptr<uint32_t>(), colSumsB.step1(), mask, N, r, kernelHeight / 2,
                          n, norm, S, dstB.ptr<unsigned char>(r));
}

void RowOpTwoImageBlurMxNU8S2::releaseBuffers() {
    colSumsA.release();
    colSumsB.release();
    dstA.release();
    dstB.release();
    windowScratch.release();
}

}  // namespace duolux
