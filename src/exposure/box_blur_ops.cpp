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
unsigned unitsPerBand(int cols, cv::Size window) {
    return 2u * static_cast<unsigned>(stripCount(cols, boxWindowExtent(window.width, cols)));
}

unsigned unitsPerBand(const cv::Mat& src, cv::Size window) { return unitsPerBand(src.cols, window); }

unsigned bandCount(int rows) {
    return (static_cast<unsigned>(rows) + kBoxSumsBandRows - 1u) / kBoxSumsBandRows;
}

unsigned bandCount(const cv::Mat& src) { return bandCount(src.rows); }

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

namespace {

constexpr unsigned kBandRows = kBoxSumsBandRows;

// The look-ahead, in units, after which every unit of band b finds the producer's rows up to
// the lowest row its windows reach complete: unit x starts once units * done > producer rows
// * (x + lookahead), so the first unit of band b needs that product to pass units * (rows
// needed - 1).
unsigned sourceLookahead(uint64_t sourceRows, unsigned rows, unsigned bands, unsigned perBand,
                         int radius) {
    if (sourceRows == 0) return 0;
    const uint64_t units = uint64_t(bands) * perBand;
    uint64_t lookahead = 0;
    for (uint64_t b = 0; b < bands; ++b) {
        const uint64_t needed = std::min<uint64_t>(rows, kBandRows * b + kBandRows + uint64_t(radius));
        if (needed <= 1) continue;
        const uint64_t reach = (units * (needed - 1) + sourceRows - 1) / sourceRows;
        if (reach > b * perBand) lookahead = std::max(lookahead, reach - b * perBand);
    }
    return static_cast<unsigned>(lookahead);
}

unsigned sourceLookahead(const RowOperationBase* producer, int rows, int cols, cv::Size window) {
    if (producer == nullptr) return 0;
    return sourceLookahead(producer->totalRows, static_cast<unsigned>(rows), bandCount(rows),
                           unitsPerBand(cols, window), boxWindowExtent(window.height, rows) / 2);
}

// The same for a consumer of one row per mean row: its row r needs every unit up to the end
// of r's band.
unsigned meanRowsLookahead(unsigned rows, unsigned bands, unsigned perBand) {
    const uint64_t units = uint64_t(bands) * perBand;
    if (units == 0) return 0;
    uint64_t lookahead = 0;
    for (uint64_t r = 0; r < rows; ++r) {
        const uint64_t needed = perBand * (r / kBandRows + 1);
        const uint64_t reach = (uint64_t(rows) * (needed - 1) + units - 1) / units;
        if (reach > r) lookahead = std::max(lookahead, reach - r);
    }
    return static_cast<unsigned>(lookahead);
}

// Rows of the mean rings. The rows a consumer still reads start at its completed rows, at
// most kMaxRowsInFlight below the rows it has claimed; this operation runs at most its
// consumer's allowance (rows in flight, claimed rows and look-ahead) ahead in its completed
// units, plus a band in flight, and its bands hold at most 4 + 3 / rows times the rows of a
// unit's share: fewer than 27 + lookahead + (24 + 3 * lookahead) / rows rows apart.
int meanRingRows(unsigned lookahead, int rows) {
    int ring = 32;
    while (ring < 32 + 2 * static_cast<int>(lookahead)) ring *= 2;
    return std::min(ring, std::max(rows, 1));
}

}  // namespace

RowOpTwoImageBoxMean::RowOpTwoImageBoxMean(RowOperationBase* producer_, const cv::Mat& srcA_,
                                           const cv::Mat& srcB_, int rows_, cv::Size window,
                                           cv::Mat& dstA_, cv::Mat& dstB_)
    : RowOperationBase(producer_, bandCount(rows_) * unitsPerBand(srcA_.cols, window),
                       unitsPerBand(srcA_.cols, window),
                       sourceLookahead(producer_, rows_, srcA_.cols, window)),
      srcA(srcA_),
      srcB(srcB_),
      rows(rows_),
      kernelWidth(boxWindowExtent(window.width, srcA_.cols)),
      kernelHeight(boxWindowExtent(window.height, rows_)),
      strips(stripCount(srcA_.cols, kernelWidth)),
      norm(boxNormalization(kernelWidth, kernelHeight, true)),
      columnSumsA(planeInOwnMapping(cv::Size(srcA_.cols, strips), CV_32SC1)),
      columnSumsB(planeInOwnMapping(cv::Size(srcA_.cols, strips), CV_32SC1)),
      prefixScratch(planeInOwnMapping(cv::Size(srcA_.cols, int(kWorkerSlots)), CV_32SC1)),
      windowScratch(planeInOwnMapping(cv::Size(srcA_.cols, int(kWorkerSlots)), CV_32SC1)),
      consumerLookahead_(meanRowsLookahead(static_cast<unsigned>(rows_), bandCount(rows_),
                                           unitsPerBand(srcA_.cols, window))) {
    const int ringRows = meanRingRows(consumerLookahead_, rows_);
    dstA_.create(ringRows, srcA_.cols, CV_8UC1);
    dstB_.create(ringRows, srcA_.cols, CV_8UC1);
    dstA = dstA_;
    dstB = dstB_;
}

int RowOpTwoImageBoxMean::sourceRingRows(int rows, int cols, cv::Size window,
                                         unsigned producerRows) {
    // The oldest row a band in flight reads is at most the window's radius and a row above
    // its first. The producer runs at most this operation's allowance (a band in flight, the
    // units claimed and the look-ahead L) ahead in its completed rows, plus its own rows in
    // flight: with at most 4 + 4 / rows rows a band, its newest row is fewer than
    // radius + 23 + 4 L / units + (15 + 4 L / units) / rows rows below the oldest.
    const int bands = static_cast<int>(bandCount(rows));
    if (rows <= 0 || bands == 0) return std::max(rows, 1);
    const unsigned perBand = unitsPerBand(cols, window);
    const int radius = boxWindowExtent(window.height, rows) / 2;
    const uint64_t lookahead =
        sourceLookahead(producerRows, static_cast<unsigned>(rows), static_cast<unsigned>(bands),
                        perBand, radius);
    const uint64_t ahead = (4 * lookahead + perBand - 1) / perBand;
    const uint64_t ring = uint64_t(radius) + 24 + ahead +
                          (15 + ahead + uint64_t(rows) - 1) / uint64_t(rows) +
                          kMaxRowsInFlight;
    return static_cast<int>(std::min<uint64_t>(ring, uint64_t(rows)));
}

RowOpTwoImageBoxMean::~RowOpTwoImageBoxMean() { releaseBuffers(); }

void RowOpTwoImageBoxMean::processRow(unsigned unit) {
    const int n = srcA.cols;
    const int N = rows;
    if (n == 0 || N == 0) return;
    const unsigned k = static_cast<unsigned>(strips);
    const int s = static_cast<int>(unit % k);
    const bool second = (unit / k) % 2u != 0;
    const unsigned band = unit / (2u * k);
    const int radiusX = kernelWidth / 2, radiusY = kernelHeight / 2;
    const Strip strip = stripColumns(s, strips, n, radiusX);
    const int from = strip.sumsFrom, width = strip.sumsTo - strip.sumsFrom;
    const cv::Mat& source = second ? srcB : srcA;
    cv::Mat& means = second ? dstB : dstA;
    uint32_t* sums = (second ? columnSumsB : columnSumsA).ptr<uint32_t>(s);
    const unsigned slot = workerSlot();
    uint32_t* prefix = prefixScratch.ptr<uint32_t>(static_cast<int>(slot));
    uint32_t* windowSums = windowScratch.ptr<uint32_t>(static_cast<int>(slot));
    auto sourceRow = [&source, N, from](int y) {
        return source.ptr<uint8_t>(mirrorIndex(y, N) % source.rows) + from;
    };
    const int first = static_cast<int>(band * kBandRows);
    const int end = std::min(first + static_cast<int>(kBandRows), N);
    for (int r = first; r < end; ++r) {
        if (r == 0) {
            std::fill(sums + from, sums + from + width, 0u);
            for (int y = -radiusY; y <= radiusY; ++y) slideColumnSums(sourceRow(y), nullptr, width, sums + from);
        } else {
            slideColumnSums(sourceRow(r + radiusY), sourceRow(r - radiusY - 1), width, sums + from);
        }
        prefixSumRow(sums + from, width, prefix + from);
        // Inside the row, a window sum is the difference of two running sums, normalised as
        // it is formed; the columns the window reflects at go through windowSums.
        uint8_t* out = means.ptr<uint8_t>(r % means.rows);
        const int inner = std::min(std::max(strip.from, radiusX + 1), strip.to);
        const int innerEnd = std::max(inner, std::min(strip.to, n - radiusX));
        windowSumColumns(prefix, n, radiusX, strip.from, inner, windowSums);
        windowSumColumns(prefix, n, radiusX, innerEnd, strip.to, windowSums);
        normalizeWindowSpan(windowSums + strip.from, nullptr, n, strip.from, inner, norm,
                            out + strip.from);
        if (inner < innerEnd)
            normalizeWindowSpan(prefix + inner + radiusX, prefix + inner - radiusX - 1, n,
                                inner, innerEnd, norm, out + inner);
        normalizeWindowSpan(windowSums + innerEnd, nullptr, n, innerEnd, strip.to, norm,
                            out + innerEnd);
    }
}

void RowOpTwoImageBoxMean::releaseBuffers() {
    srcA.release();
    srcB.release();
    dstA.release();
    dstB.release();
    columnSumsA.release();
    columnSumsB.release();
    prefixScratch.release();
    windowScratch.release();
}

}  // namespace duolux
