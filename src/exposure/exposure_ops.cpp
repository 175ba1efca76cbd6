/*
 * Tone-maps an ambient and a flash luma plane through lookup tables, halves both, and scales 2x2
 * blocks of luma by gains looked up from half-size means. The constructors allocate the outputs in
 * the caller's matrices and keep headers on the same pixels, so processRow works on shared buffers
 * and hands its results over without a copy. Half-size rows may sit in rings indexed by remainder,
 * so a half row has to be consumed before a later unit reuses its slot. Tone mapping goes one row
 * per unit in the plain operation; the others take a row pair per unit.
 */
#include "exposure/exposure_ops.h"

#include <algorithm>

#include "exposure/exposure_kernels.h"
#include "resize/box_reduce.h"

namespace duolux {

// Clipping flashLeft to the flash plane keeps both column runs in row() from having a negative
// length; a rectangle wholly outside becomes empty, and then whole rows are mapped.
ToneCurves::ToneCurves(const cv::Mat& ambientSrc_, const cv::Mat& flashSrc_,
                       const cv::Mat& ambientTable_, const cv::Mat& flashTable_,
                       cv::Mat& ambientDst_, cv::Mat& flashDst_, const cv::Rect& flashLeft_,
                       std::atomic<uint64_t>* ambientSum_)
    : ambientSrc(ambientSrc_),
      flashSrc(flashSrc_),
      ambientTable(ambientTable_),
      flashTable(flashTable_),
      flashLeft(flashLeft_ & cv::Rect(0, 0, flashSrc_.cols, flashSrc_.rows)),
      ambientSum(ambientSum_) {
    // The headers are copied only after create, which may reallocate; copies taken earlier would
    // still point at the old pixels.
    ambientDst_.create(ambientSrc_.size(), CV_8UC1);
    flashDst_.create(flashSrc_.size(), CV_8UC1);
    ambientDst = ambientDst_;
    flashDst = flashDst_;
}

void ToneCurves::row(int r) {
    // Summing has to come before the table pass, which overwrites the source values when running
    // in place. Relaxed order is enough for the additions, since no other data is published
    // through the counter.
    if (ambientSum != nullptr)
        ambientSum->fetch_add(pixelSumRow(ambientSrc.ptr<unsigned char>(r), ambientSrc.cols),
                              std::memory_order_relaxed);
    applyTableRow(ambientSrc.ptr<unsigned char>(r), ambientSrc.cols,
                  ambientTable.ptr<unsigned char>(), ambientDst.ptr<unsigned char>(r));
    const unsigned char* src = flashSrc.ptr<unsigned char>(r);
    const unsigned char* table = flashTable.ptr<unsigned char>();
    unsigned char* dst = flashDst.ptr<unsigned char>(r);
    if (r < flashLeft.y || r >= flashLeft.br().y || flashLeft.width == 0) {
        applyTableRow(src, flashSrc.cols, table, dst);
        return;
    }
    // Two runs leave the columns of flashLeft untouched: with x = 100, width = 50 and 400 columns,
    // 0 to 99 and 150 to 399 are mapped.
    applyTableRow(src, flashLeft.x, table, dst);
    const int right = flashLeft.br().x;
    applyTableRow(src + right, flashSrc.cols - right, table, dst + right);
}

RowOpBrighten::RowOpBrighten(const cv::Mat& ambientSrc_, const cv::Mat& flashSrc_,
                             const cv::Mat& ambientTable_, const cv::Mat& flashTable_,
                             cv::Mat& ambientDst_, cv::Mat& flashDst_, const cv::Rect& flashLeft_,
                             std::atomic<uint64_t>* ambientSum_)
    : RowOperationBase(nullptr, static_cast<unsigned>(ambientSrc_.rows), kMaxRowsInFlight, 0),
      curves(ambientSrc_, flashSrc_, ambientTable_, flashTable_, ambientDst_, flashDst_,
             flashLeft_, ambientSum_) {}

RowOpBrighten::~RowOpBrighten() = default;

namespace {

// The 2:1 reductions of rows 2r and 2r + 1 into ring row `slot` of the outputs.
void halveRowPair(const cv::Mat& srcA, const cv::Mat& srcB, cv::Mat& dstA, cv::Mat& dstB, int r,
                  int slot) {
    // The kernel gets the first row and the step, from which it reaches row 2r + 1. The width
    // passed is the output's, so an odd last source column is never read.
    boxReduceRow2(srcA.ptr<unsigned char>(2 * r), static_cast<int>(srcA.step),
                  static_cast<unsigned>(dstA.cols), dstA.ptr<unsigned char>(slot));
    boxReduceRow2(srcB.ptr<unsigned char>(2 * r), static_cast<int>(srcB.step),
                  static_cast<unsigned>(dstB.cols), dstB.ptr<unsigned char>(slot));
}

// Half-size outputs as rings of `ringRows` rows, or planes of every half row.
void createHalves(const cv::Mat& src, int ringRows, cv::Mat& dstA, cv::Mat& dstB) {
    const int rows = ringRows > 0 ? std::min(ringRows, src.rows / 2) : src.rows / 2;
    // Both outputs take their size from the one source given, so the other plane needs at least as
    // many rows and columns.
    dstA.create(rows, src.cols / 2, CV_8UC1);
    dstB.create(rows, src.cols / 2, CV_8UC1);
}

}  // namespace

void RowOpBrighten::processRow(unsigned row) { curves.row(static_cast<int>(row)); }

// Behind a producer, a look-ahead of one unit: when the producer has one unit more than this
// operation (an odd row count), the last unit reads the row its last unit writes.
RowOpBrightenAndHalve::RowOpBrightenAndHalve(
    RowOperationBase* producer_, const cv::Mat& ambientSrc_, const cv::Mat& flashSrc_,
    const cv::Mat& ambientTable_, const cv::Mat& flashTable_, cv::Mat& ambientDst_,
    cv::Mat& flashDst_, const cv::Rect& flashLeft_, std::atomic<uint64_t>* ambientSum_,
    bool halveFlashSource, cv::Mat& halfAmbient_, cv::Mat& halfFlash_, int ringRows)
    : RowOperationBase(producer_, static_cast<unsigned>(ambientSrc_.rows / 2), kMaxRowsInFlight,
                       producer_ != nullptr ? 1 : 0),
      curves(ambientSrc_, flashSrc_, ambientTable_, flashTable_, ambientDst_, flashDst_,
             flashLeft_, ambientSum_) {
    // The flash destination is not written inside flashLeft, so reducing it there could average
    // stale pixels; the source is read instead.
    flashHalved = halveFlashSource ? curves.flashSrc : curves.flashDst;
    createHalves(ambientSrc_, ringRows, halfAmbient_, halfFlash_);
    halfAmbient = halfAmbient_;
    halfFlash = halfFlash_;
}

RowOpBrightenAndHalve::~RowOpBrightenAndHalve() = default;

void RowOpBrightenAndHalve::processRow(unsigned row) {
    const int r = static_cast<int>(row);
    const bool last = row + 1 == totalRows;
    // With 7 rows there are 3 units: the last one maps rows 4, 5 and 6 but reduces only 4 and 5.
    const int end = last ? curves.ambientSrc.rows : 2 * r + 2;
    // Both rows must be mapped before the reduction, which reads them back from the destination.
    for (int y = 2 * r; y < end; ++y) curves.row(y);
    halveRowPair(curves.ambientDst, flashHalved, halfAmbient, halfFlash, r,
                 static_cast<int>(row % static_cast<unsigned>(halfAmbient.rows)));
}

RowOpTwoImageDownscaleBy2U8::RowOpTwoImageDownscaleBy2U8(RowOperationBase* producer_,
                                                         const cv::Mat& srcA_,
                                                         const cv::Mat& srcB_, cv::Mat& dstA_,
                                                         cv::Mat& dstB_, int ringRows)
    : RowOperationBase(producer_, static_cast<unsigned>(srcA_.rows / 2), kMaxRowsInFlight, 1),
      srcA(srcA_),
      srcB(srcB_) {
    createHalves(srcA_, ringRows, dstA_, dstB_);
    dstA = dstA_;
    dstB = dstB_;
}

RowOpTwoImageDownscaleBy2U8::~RowOpTwoImageDownscaleBy2U8() = default;

void RowOpTwoImageDownscaleBy2U8::processRow(unsigned row) {
    // The test avoids a remainder by zero when the outputs have no rows. In a ring of 6, half rows
    // 1, 7 and 13 all share slot 1.
    const int slot = dstA.rows > 0 ? static_cast<int>(row % static_cast<unsigned>(dstA.rows)) : 0;
    halveRowPair(srcA, srcB, dstA, dstB, static_cast<int>(row), slot);
}

RowOpEqualizeIntensities::RowOpEqualizeIntensities(
    RowOperationBase* producer_, const cv::Mat& ambientSrc_, const cv::Mat& flashSrc_,
    const cv::Mat& ambientMean_, const cv::Mat& flashMean_, const cv::Mat& gainTable_,
    cv::Mat& ambientDst_, cv::Mat& flashDst_, unsigned lookahead)
    : RowOperationBase(producer_, static_cast<unsigned>(ambientSrc_.rows / 2), kMaxRowsInFlight,
                       lookahead),
      ambientSrc(ambientSrc_),
      flashSrc(flashSrc_),
      ambientMean(ambientMean_),
      flashMean(flashMean_),
      gainTable(gainTable_) {
    ambientDst_.create(ambientSrc_.size(), CV_8UC1);
    flashDst_.create(flashSrc_.size(), CV_8UC1);
    ambientDst = ambientDst_;
    flashDst = flashDst_;
}

// Inside the destructor the call resolves to this class's own releaseBuffers.
RowOpEqualizeIntensities::~RowOpEqualizeIntensities() { releaseBuffers(); }

// Can run in place, because a unit writes only its own two luma rows and takes the means from
// separate planes.
void RowOpEqualizeIntensities::processRow(unsigned row) {
    const int top = 2 * static_cast<int>(row);
    const BlockRows rows{{ambientSrc.ptr<unsigned char>(top), ambientSrc.ptr<unsigned char>(top + 1)},
                         {flashSrc.ptr<unsigned char>(top), flashSrc.ptr<unsigned char>(top + 1)},
                         {ambientDst.ptr<unsigned char>(top), ambientDst.ptr<unsigned char>(top + 1)},
                         {flashDst.ptr<unsigned char>(top), flashDst.ptr<unsigned char>(top + 1)}};
    // Each mean plane wraps by its own row count, so the two may differ: for unit 9, a ring of 4
    // gives slot 1 while a plane of 16 rows gives slot 9.
    const int ambientSlot = static_cast<int>(row % static_cast<unsigned>(ambientMean.rows));
    const int flashSlot = static_cast<int>(row % static_cast<unsigned>(flashMean.rows));
    // step1() counts 16-bit elements, not bytes, as the kernel's index expects: 512 per row for
    // 256 gain pairs without padding, so F = 3 and A = 10 start at 3 * 512 + 20 = 1556.
    equalizeBlockRow(rows, ambientMean.ptr<unsigned char>(ambientSlot),
                     flashMean.ptr<unsigned char>(flashSlot), ambientMean.cols,
                     gainTable.ptr<uint16_t>(), gainTable.step1());
}

// Drops this operation's references; pixels that the caller's matrices still hold stay alive. No
// unit may run afterwards, as the empty mean planes would make the slot remainder divide by zero.
// Calling it again, as the destructor does, has no further effect.
void RowOpEqualizeIntensities::releaseBuffers() {
    ambientSrc.release();
    flashSrc.release();
    ambientMean.release();
    flashMean.release();
    gainTable.release();
    ambientDst.release();
    flashDst.release();
}

}  // namespace duolux
