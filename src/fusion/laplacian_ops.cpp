/*
 * Each operation here turns Gaussian levels of the ambient and flash frames into signed 16-bit
 * Laplacian rings, one row unit at a time. The constructors keep headers of the inputs, create the
 * rings in the caller's Mats and then take headers of them, so processRow writes straight into
 * what the caller holds. The coarsest level is only widened; the other levels go through
 * laplacianRows, which expands coarse rows vertically into 16-bit sums and hands each fine row to
 * a kernel that expands horizontally and subtracts. Units share no scratch across worker slots,
 * but they do share the rings, so a reader must consume a row before the one 64 later replaces it.
 */
#include "fusion/laplacian_ops.h"

#include <algorithm>
#include <initializer_list>

#include "engine/borders.h"
#include "fusion/expand_rows.h"
#include "fusion/fuse_ops.h"
#include "fusion/laplacian_kernels.h"
#include "fusion/masked_rows.h"
#include "fusion/mat_overlap.h"
#include "memory/plane_allocator.h"

namespace duolux {

namespace {

// Widening a unit reads only its own two fine rows and no neighbours, so no row of look-ahead is
// needed.
constexpr unsigned kInitLookahead = 0;
// Against the coarser fuse operation, which it does not read: one row of look-ahead paces the
// chain so that the fuse operation of this level finds coarse reconstruction rows u - 1 ... u + 1.
constexpr unsigned kLapLookahead = 1;

// Rounds up so that an odd last row gets a unit of its own: 5 rows make 3 units.
unsigned halfRows(const cv::Mat& m) { return static_cast<unsigned>((m.rows + 1) / 2); }

// Releases `lap` if it shares memory with one of the Gaussian inputs, then creates its ring.
void createLaplacianOutput(cv::Mat& lap, const cv::Mat& like,
                           std::initializer_list<const cv::Mat*> inputs) {
    // Mat::create keeps a buffer whose size and type already match, so without the release a
    // 16-bit view over Gaussian memory could be reused and the inputs overwritten while they are
    // still being read.
    for (const cv::Mat* in : inputs)
        if (sharesBuffer(lap, *in)) lap.release();
    createLaplacianRing(lap, like);
}

// The Laplacian rows of fine row unit `row` of one plane: the coarse level expanded and
// subtracted from the Gaussian level `g`, written into the ring `lap` (`up` is scratch).
void laplacianRows(const cv::Mat& g, const cv::Mat& coarse, cv::Mat& lap, unsigned lapRowMask,
                   unsigned row, uint16_t* even, uint16_t* odd, uint8_t* up) {
    const int width = g.cols;
    // For a two-channel plane `width` counts (V, U) pairs, which is the unit laplacianRowVU
    // expects.
    const bool vu = g.channels() == 2;
    expandCoarseRowSums(coarse, ~0u, coarse.rows, g.rows, width, row, even, odd,
                        [&](int y, const uint16_t* sums) {
                            // The sums are indexed by coarse column and y is the full fine row;
                            // only the ring row is masked, so fine row 70 of a 64-row ring is
                            // written to row 6.
                            int16_t* lapRow = maskedRow<int16_t>(lap, y, lapRowMask);
                            if (vu)
                                laplacianRowVU(sums, g.ptr<uint8_t>(y), width, up, lapRow);
                            else
                                laplacianRowH(sums, g.ptr<uint8_t>(y), width, up, lapRow);
                        });
}

}  // namespace

void createLaplacianRing(cv::Mat& ring, const cv::Mat& like) {
    // A plane shorter than 64 rows still works with the ring mask: with 40 rows, y & 63 is y
    // itself and stays in range. Differences of two bytes span -255 to 255, hence the signed
    // 16-bit type.
    inOwnMapping(ring).create(std::min(like.rows, kRingRows), like.cols, CV_16SC(like.channels()));
}

RowOp2ImgLapPyrInit::RowOp2ImgLapPyrInit(RowOperationBase* producer, const cv::Mat& gAmbY_,
                                         const cv::Mat& gAmbVU_, const cv::Mat& gFlashY_,
                                         const cv::Mat& gFlashVU_, cv::Mat& lapAmbY_,
                                         cv::Mat& lapAmbVU_, cv::Mat& lapFlashY_,
                                         cv::Mat& lapFlashVU_, cv::Mat& zeroY, cv::Mat& zeroVU)
    : RowOperationBase(producer, halfRows(gAmbY_), kMaxRowsInFlight, kInitLookahead),
      gAmbY(gAmbY_),
      gAmbVU(gAmbVU_),
      gFlashY(gFlashY_),
      gFlashVU(gFlashVU_) {
    // The checks use the member headers, which hold their own references, so releasing an output
    // that is the same Mat as an input does not empty what processRow reads.
    createLaplacianOutput(lapAmbY_, gAmbY, {&gAmbY, &gAmbVU});
    createLaplacianOutput(lapAmbVU_, gAmbVU, {&gAmbY, &gAmbVU});
    createLaplacianOutput(lapFlashY_, gFlashY, {&gFlashY, &gFlashVU});
    createLaplacianOutput(lapFlashVU_, gFlashVU, {&gFlashY, &gFlashVU});
    // Taken only after creation, because create may have replaced the buffer; an earlier header
    // would point at the old one.
    lapAmbY = lapAmbY_;
    lapAmbVU = lapAmbVU_;
    lapFlashY = lapFlashY_;
    lapFlashVU = lapFlashVU_;
    makeZeroLevel(gAmbY, zeroY, zeroVU);
}

void RowOp2ImgLapPyrInit::processRow(unsigned row) {
    const int rows = gAmbY.rows;
    // The bound drops the second row of the last unit when the height is odd: with 5 rows, unit 2
    // writes row 4 only.
    for (int y = 2 * static_cast<int>(row); y < std::min(2 * static_cast<int>(row) + 2, rows);
         ++y) {
        auto lap = [&](cv::Mat& ring) { return maskedRow<int16_t>(ring, y, lapRowMask); };
        widenRow(gAmbY.ptr<uint8_t>(y), gAmbY.cols, lap(lapAmbY));
        widenRow(gFlashY.ptr<uint8_t>(y), gFlashY.cols, lap(lapFlashY));
        // widenRow counts single entries, so a row of pairs needs twice its columns. The same y
        // addresses luma and VU, which therefore must have equal heights at this level.
        widenRow(gAmbVU.ptr<uint8_t>(y), 2 * gAmbVU.cols, lap(lapAmbVU));
        widenRow(gFlashVU.ptr<uint8_t>(y), 2 * gFlashVU.cols, lap(lapFlashVU));
    }
}

RowOp2ImgYUVLapPyrU8S16::RowOp2ImgYUVLapPyrU8S16(
    RowOperationBase* producer, const cv::Mat& gAmbY_, const cv::Mat& gAmbVU_,
    const cv::Mat& gAmbYCoarse_, const cv::Mat& gAmbVUCoarse_, const cv::Mat& gFlashY_,
    const cv::Mat& gFlashVU_, const cv::Mat& gFlashYCoarse_, const cv::Mat& gFlashVUCoarse_,
    cv::Mat& lapAmbY_, cv::Mat& lapAmbVU_, cv::Mat& lapFlashY_, cv::Mat& lapFlashVU_)
    : RowOperationBase(producer, static_cast<unsigned>(gAmbYCoarse_.rows), kMaxRowsInFlight,
                       kLapLookahead),
      gAmbY(gAmbY_),
      gAmbVU(gAmbVU_),
      gAmbYCoarse(gAmbYCoarse_),
      gAmbVUCoarse(gAmbVUCoarse_),
      gFlashY(gFlashY_),
      gFlashVU(gFlashVU_),
      gFlashYCoarse(gFlashYCoarse_),
      gFlashVUCoarse(gFlashVUCoarse_) {
    // The coarse levels are checked too, since later units still read them after earlier units
    // have written their output.
    const std::initializer_list<const cv::Mat*> ambient = {&gAmbY, &gAmbVU, &gAmbYCoarse, &gAmbVUCoarse};
    const std::initializer_list<const cv::Mat*> flash = {&gFlashY, &gFlashVU, &gFlashYCoarse, &gFlashVUCoarse};
    createLaplacianOutput(lapAmbY_, gAmbY, ambient);
    createLaplacianOutput(lapAmbVU_, gAmbVU, ambient);
    createLaplacianOutput(lapFlashY_, gFlashY, flash);
    createLaplacianOutput(lapFlashVU_, gFlashVU, flash);
    lapAmbY = lapAmbY_;
    lapAmbVU = lapAmbVU_;
    lapFlashY = lapFlashY_;
    lapFlashVU = lapFlashVU_;
    // Sized for two channels so that one buffer serves both plane kinds; luma rows fill only the
    // first half. The widths come from the ambient luma, so the other planes of each level must
    // not be wider.
    inOwnMapping(vertEven).create(kWorkerSlots, gAmbYCoarse.cols, CV_16UC2);
    inOwnMapping(vertOdd).create(kWorkerSlots, gAmbYCoarse.cols, CV_16UC2);
    inOwnMapping(upRow).create(kWorkerSlots, gAmbY.cols, CV_8UC2);
}

void RowOp2ImgYUVLapPyrU8S16::processRow(unsigned row) {
    // Scratch rows are picked by worker slot, so units running at the same time on different slots
    // do not overwrite each other's sums.
    const int slot = static_cast<int>(workerSlot());
    uint16_t* even = vertEven.ptr<uint16_t>(slot);
    uint16_t* odd = vertOdd.ptr<uint16_t>(slot);
    uint8_t* up = upRow.ptr<uint8_t>(slot);
    // The four calls reuse the same scratch one after another, which works because each has
    // written its Laplacian rows before the next begins.
    laplacianRows(gAmbY, gAmbYCoarse, lapAmbY, lapRowMask, row, even, odd, up);
    laplacianRows(gAmbVU, gAmbVUCoarse, lapAmbVU, lapRowMask, row, even, odd, up);
    laplacianRows(gFlashY, gFlashYCoarse, lapFlashY, lapRowMask, row, even, odd, up);
    laplacianRows(gFlashVU, gFlashVUCoarse, lapFlashVU, lapRowMask, row, even, odd, up);
}

RowOp2Img1ChLapPyrU8S16::RowOp2Img1ChLapPyrU8S16(RowOperationBase* producer,
                                                 const cv::Mat& gAmbY_,
                                                 const cv::Mat& gAmbYCoarse_,
                                                 const cv::Mat& gFlashY_,
                                                 const cv::Mat& gFlashYCoarse_, cv::Mat& lapAmbY_,
                                                 cv::Mat& lapFlashY_)
    : RowOperationBase(producer, static_cast<unsigned>(gAmbYCoarse_.rows), kMaxRowsInFlight,
                       kLapLookahead),
      gAmbY(gAmbY_),
      gAmbYCoarse(gAmbYCoarse_),
      gFlashY(gFlashY_),
      gFlashYCoarse(gFlashYCoarse_) {
    createLaplacianOutput(lapAmbY_, gAmbY, {&gAmbY, &gAmbYCoarse});
    createLaplacianOutput(lapFlashY_, gFlashY, {&gFlashY, &gFlashYCoarse});
    lapAmbY = lapAmbY_;
    lapFlashY = lapFlashY_;
    // One channel is enough here, as this level handles luma alone. A vertical sum has a total
    // weight of 8, so it peaks at 8 * 255 = 2040 and fits 16 bits.
    inOwnMapping(vertEven).create(kWorkerSlots, gAmbYCoarse.cols, CV_16UC1);
    inOwnMapping(vertOdd).create(kWorkerSlots, gAmbYCoarse.cols, CV_16UC1);
    inOwnMapping(upRow).create(kWorkerSlots, gAmbY.cols, CV_8UC1);
}

void RowOp2Img1ChLapPyrU8S16::processRow(unsigned row) {
    const int slot = static_cast<int>(workerSlot());
    uint16_t* even = vertEven.ptr<uint16_t>(slot);
    uint16_t* odd = vertOdd.ptr<uint16_t>(slot);
    uint8_t* up = upRow.ptr<uint8_t>(slot);
    // Both frames follow the same row unit, so their rings advance together and a reader finds
    // matching rows in each.
    laplacianRows(gAmbY, gAmbYCoarse, lapAmbY, lapRowMask, row, even, odd, up);
    laplacianRows(gFlashY, gFlashYCoarse, lapFlashY, lapRowMask, row, even, odd, up);
}

}  // namespace duolux
