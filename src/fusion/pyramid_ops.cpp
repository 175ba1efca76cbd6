#include "fusion/pyramid_ops.h"

#include <initializer_list>

#include "engine/borders.h"
#include "fusion/mat_overlap.h"
#include "fusion/pyramid_kernels.h"
#include "memory/plane_allocator.h"

namespace duolux {

namespace {

constexpr unsigned kPyrDownLookahead = 2;  // a row reads input rows up to 2r + 2

// The levels are whole planes, so nothing bounds the rows in flight but the engine: a worker
// claims a quarter of them at once, a band whose input rows overlap (three of five from one
// output row to the next) and stay in its caches, with one claim and one completion a band.
// The small deep levels' rows take a few microseconds each, about what a claim costs when its
// counters come from another core.
constexpr unsigned kPyrDownRowsInFlight = 32;

unsigned halfRows(const cv::Mat& m) { return static_cast<unsigned>((m.rows + 1) / 2); }

// Releases `dst` if it shares memory with any of `inputs`, then creates it at half the size of
// `like` (rounded up) with its type; returns a header of it.
cv::Mat createHalfLevel(cv::Mat& dst, const cv::Mat& like, std::initializer_list<const cv::Mat*> inputs) {
    for (const cv::Mat* in : inputs)
        if (sharesBuffer(dst, *in)) dst.release();
    dst.create((like.rows + 1) / 2, (like.cols + 1) / 2, like.type());
    return dst;
}

// Output row r of the 5 x 5 pyramid-down of `src` (input rows mirrored by `mirrorRows`) over
// `width` entries per channel; `sums` is scratch for the vertical sums.
void pyrDownPlaneRow(const cv::Mat& src, int mirrorRows, int width, unsigned r, uint16_t* sums,
                     uint8_t* out) {
    const uint8_t* rows[5];
    for (int k = 0; k < 5; ++k)
        rows[k] = src.ptr<uint8_t>(mirrorIndex(2 * static_cast<int>(r) + k - 2, mirrorRows));
    if (src.channels() == 1)
        pyrDownRow(rows, width, sums, out);
    else
        pyrDownRowVU(rows, width, sums, out);
}

}  // namespace

RowOp2Img1ChPyrDownU8::RowOp2Img1ChPyrDownU8(RowOperationBase* producer, const cv::Mat& srcA_,
                                             const cv::Mat& srcB_, cv::Mat& dstA_, cv::Mat& dstB_)
    : RowOperationBase(producer, halfRows(srcA_), kPyrDownRowsInFlight, kPyrDownLookahead),
      srcA(srcA_),
      srcB(srcB_) {
    dstA = createHalfLevel(dstA_, srcA, {&srcA, &srcB});
    dstB = createHalfLevel(dstB_, srcB, {&srcA, &srcB, &dstA});
    inOwnMapping(rowScratch).create(kWorkerSlots, srcA.cols, CV_16UC1);
}

void RowOp2Img1ChPyrDownU8::processRow(unsigned row) {
    uint16_t* sums = rowScratch.ptr<uint16_t>(static_cast<int>(workerSlot()));
    pyrDownPlaneRow(srcA, srcA.rows, srcA.cols, row, sums, dstA.ptr<uint8_t>(row));
    pyrDownPlaneRow(srcB, srcA.rows, srcA.cols, row, sums, dstB.ptr<uint8_t>(row));
}

RowOp2ImgYUVPyrDownU8::RowOp2ImgYUVPyrDownU8(RowOperationBase* producer,
                                             const cv::Mat& ambientYSrc_,
                                             const cv::Mat& ambientVUSrc_,
                                             const cv::Mat& flashYSrc_, const cv::Mat& flashVUSrc_,
                                             cv::Mat& ambientYDst_, cv::Mat& ambientVUDst_,
                                             cv::Mat& flashYDst_, cv::Mat& flashVUDst_)
    : RowOperationBase(producer, halfRows(ambientYSrc_), kPyrDownRowsInFlight, kPyrDownLookahead),
      ambientYSrc(ambientYSrc_),
      ambientVUSrc(ambientVUSrc_),
      flashYSrc(flashYSrc_),
      flashVUSrc(flashVUSrc_) {
    ambientYDst = createHalfLevel(ambientYDst_, ambientYSrc, {&ambientYSrc, &ambientVUSrc});
    ambientVUDst =
        createHalfLevel(ambientVUDst_, ambientVUSrc, {&ambientYSrc, &ambientVUSrc, &ambientYDst});
    flashYDst = createHalfLevel(flashYDst_, flashYSrc, {&flashYSrc, &flashVUSrc});
    flashVUDst = createHalfLevel(flashVUDst_, flashVUSrc, {&flashYSrc, &flashVUSrc, &flashYDst});
    inOwnMapping(rowScratch).create(kWorkerSlots, ambientYSrc.cols, CV_16UC2);
}

void RowOp2ImgYUVPyrDownU8::processRow(unsigned row) {
    uint16_t* sums = rowScratch.ptr<uint16_t>(static_cast<int>(workerSlot()));
    const int rows = ambientYSrc.rows;
    const int width = ambientYSrc.cols;
    pyrDownPlaneRow(ambientYSrc, rows, width, row, sums, ambientYDst.ptr<uint8_t>(row));
    pyrDownPlaneRow(ambientVUSrc, rows, width, row, sums, ambientVUDst.ptr<uint8_t>(row));
    pyrDownPlaneRow(flashYSrc, rows, width, row, sums, flashYDst.ptr<uint8_t>(row));
    pyrDownPlaneRow(flashVUSrc, rows, width, row, sums, flashVUDst.ptr<uint8_t>(row));
}

}  // namespace duolux
