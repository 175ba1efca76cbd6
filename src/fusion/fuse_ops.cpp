#include "fusion/fuse_ops.h"

#include <algorithm>

#include "engine/borders.h"
#include "fusion/expand_rows.h"
#include "fusion/fuse_row_kernels.h"
#include "fusion/laplacian_ops.h"
#include "fusion/mat_overlap.h"
#include "memory/plane_allocator.h"

namespace duolux {

namespace {

// Against the coarser fuse operation: unit u expands its rows u - 1 ... u + 1, so one row of
// look-ahead.
constexpr unsigned kFuseLookahead = 1;

// Units in flight of each fuse operation; a worker claims its share of them at once, a band of
// consecutive units whose rows it streams. A coarser operation runs at most its own units in
// flight ahead of what its consumer has claimed plus the consumer's allowance (both in coarse
// rows, two a unit), and the consumer still reads one row below its oldest unit in flight: the
// reconstruction ring must hold 2 (ours + the consumer's) + 4 rows.
constexpr unsigned kFuseRowsInFlight = 12;
static_assert(2 * (kFuseRowsInFlight + kFuseRowsInFlight) + 4 <= kRingRows,
              "the reconstruction rings are too short for the rows in flight");

// The sums of one unit: the even and odd rows of the coarser reconstruction, ambient and flash
// level, in this order.
enum SumRow { kReconEven, kReconOdd, kAmbientEven, kAmbientOdd, kFlashEven, kFlashOdd, kSumRows };

unsigned coarseRows(const cv::Mat& fine) { return static_cast<unsigned>((fine.rows + 1) / 2); }

// Creates a reconstruction at the size and type of `like`: a ring of min(rows, 64) rows, or the
// full plane when it is an output. Released first when it shares memory with `coarser`.
cv::Mat createReconstruction(cv::Mat& recon, const cv::Mat& like, const cv::Mat& coarser,
                             bool isOutput) {
    if (sharesBuffer(recon, coarser)) recon.release();
    const int rows = isOutput ? like.rows : std::min(like.rows, kRingRows);
    if (!isOutput) inOwnMapping(recon);
    recon.create(rows, like.cols, like.type());
    return recon;
}

// Row r of the sums of worker slot `slot`.
uint16_t* sumRow(cv::Mat& sums, int slot, SumRow r) {
    return sums.ptr<uint16_t>(slot * kSumRows + r);
}

// The vertical sums of unit `unit` of the three coarser planes of one fine plane.
void upsampleUnit(const cv::Mat& recon, unsigned reconRowMask, const cv::Mat& ambientCoarse,
                  const cv::Mat& flashCoarse, int coarseRows, int fineRows, int fineWidth,
                  unsigned unit, cv::Mat& sums, int slot) {
    upsampleCoarseRow(recon, reconRowMask, coarseRows, fineRows, fineWidth, unit,
                      sumRow(sums, slot, kReconEven), sumRow(sums, slot, kReconOdd));
    upsampleCoarseRow(ambientCoarse, kFullRowMask, coarseRows, fineRows, fineWidth, unit,
                      sumRow(sums, slot, kAmbientEven), sumRow(sums, slot, kAmbientOdd));
    upsampleCoarseRow(flashCoarse, kFullRowMask, coarseRows, fineRows, fineWidth, unit,
                      sumRow(sums, slot, kFlashEven), sumRow(sums, slot, kFlashOdd));
}

// The sources of fine row y from the sums of its slot and the frames' fine rows.
FuseRowSources rowSources(cv::Mat& sums, int slot, int y, const uint8_t* ambient,
                          const uint8_t* flash) {
    const int odd = y & 1;
    return {sumRow(sums, slot, SumRow(kReconEven + odd)),
            sumRow(sums, slot, SumRow(kAmbientEven + odd)),
            sumRow(sums, slot, SumRow(kFlashEven + odd)), ambient, flash};
}

void createSums(cv::Mat& sums, const cv::Mat& fine, int type) {
    inOwnMapping(sums).create(static_cast<int>(kWorkerSlots) * kSumRows, (fine.cols + 1) / 2, type);
}

}  // namespace

void makeZeroLevel(const cv::Mat& y, cv::Mat& zeroY, cv::Mat& zeroVU) {
    const int rows = (y.rows + 1) / 2;
    const int cols = (y.cols + 1) / 2;
    inOwnMapping(zeroY).create(rows, cols, CV_8UC1);
    zeroY.setTo(cv::Scalar::all(0));
    inOwnMapping(zeroVU).create(rows, cols, CV_8UC2);
    zeroVU.setTo(cv::Scalar::all(0));
}

RowOpYUVFuseLapPyr::RowOpYUVFuseLapPyr(RowOperationBase* producer, const FrameLevels& ambient_,
                                       const FrameLevels& flash_,
                                       const WeightLevel& agreementLevel_,
                                       const WeightLevel& regionLevel_,
                                       const cv::Mat& prevReconY_, const cv::Mat& prevReconVU_,
                                       cv::Mat& reconY_, cv::Mat& reconVU_, bool vuIsOutput,
                                       const FusionWeightTables& tables_)
    : RowOperationBase(producer, coarseRows(ambient_.y), kFuseRowsInFlight, kFuseLookahead),
      ambient(ambient_),
      flash(flash_),
      agreementLevel(agreementLevel_),
      regionLevel(regionLevel_),
      prevReconY(prevReconY_),
      prevReconVU(prevReconVU_),
      prevRowMask(kRingRowMask),
      reconYRowMask(kRingRowMask),
      reconVURowMask(vuIsOutput ? kFullRowMask : kRingRowMask),
      tables(tables_) {
    reconY = createReconstruction(reconY_, ambient.y, prevReconY, false);
    reconVU = createReconstruction(reconVU_, ambient.vu, prevReconVU, vuIsOutput);
    createSums(sums, ambient.y, CV_16UC2);
}

void RowOpYUVFuseLapPyr::processRow(unsigned row) {
    const int slot = static_cast<int>(workerSlot());
    const int rows = ambient.y.rows;
    const int width = ambient.y.cols;
    const int prevRows = static_cast<int>(totalRows);
    const int y0 = 2 * static_cast<int>(row);
    const int y1 = std::min(y0 + 2, rows);

    upsampleUnit(prevReconY, prevRowMask, ambient.coarseY, flash.coarseY, prevRows, rows, width,
                 row, sums, slot);
    for (int y = y0; y < y1; ++y)
        fuseRow(rowSources(sums, slot, y, ambient.y.ptr<uint8_t>(y), flash.y.ptr<uint8_t>(y)),
                tables.luma.data(), agreementLevel.row(y), agreementLevel.step,
                regionLevel.row(y), regionLevel.step, width,
                maskedRow<uint8_t>(reconY, y, reconYRowMask));
    upsampleUnit(prevReconVU, prevRowMask, ambient.coarseVU, flash.coarseVU, prevRows, rows,
                 width, row, sums, slot);
    for (int y = y0; y < y1; ++y)
        fuseRowVU(rowSources(sums, slot, y, ambient.vu.ptr<uint8_t>(y), flash.vu.ptr<uint8_t>(y)),
                  tables.chroma.data(), agreementLevel.row(y), agreementLevel.step,
                  regionLevel.row(y), regionLevel.step, width,
                  maskedRow<uint8_t>(reconVU, y, reconVURowMask));
}

RowOp1ChFuseLapPyr::RowOp1ChFuseLapPyr(RowOperationBase* producer, const cv::Mat& gAmbY_,
                                       const cv::Mat& gAmbYCoarse_, const cv::Mat& gFlashY_,
                                       const cv::Mat& gFlashYCoarse_,
                                       const WeightLevel& agreementLevel_,
                                       const WeightLevel& regionLevel_, const cv::Mat& prevReconY_,
                                       float fuseGain, cv::Mat& reconY_,
                                       const FusionWeightTables& tables_, cv::Mat* weightsOut_)
    : RowOperationBase(producer, coarseRows(gAmbY_), kFuseRowsInFlight, kFuseLookahead),
      gAmbY(gAmbY_),
      gAmbYCoarse(gAmbYCoarse_),
      gFlashY(gFlashY_),
      gFlashYCoarse(gFlashYCoarse_),
      agreementLevel(agreementLevel_),
      regionLevel(regionLevel_),
      prevReconY(prevReconY_),
      gainQ7(duolux::gainQ7(fuseGain)),
      prevRowMask(kRingRowMask),
      tables(tables_),
      weightsOut(weightsOut_) {
    reconY = createReconstruction(reconY_, gAmbY, prevReconY, true);
    if (weightsOut) weightsOut->create(gAmbY.size(), CV_8UC1);
    createSums(sums, gAmbY, CV_16UC1);
}

void RowOp1ChFuseLapPyr::processRow(unsigned row) {
    const int slot = static_cast<int>(workerSlot());
    const int rows = gAmbY.rows;
    const int width = gAmbY.cols;
    const int y0 = 2 * static_cast<int>(row);
    const int y1 = std::min(y0 + 2, rows);
    // Nearest-neighbour doubling of the half-size maps: both fine rows use map row u.
    const uint8_t* agreement = agreementLevel.row(static_cast<int>(row));
    const uint8_t* region = regionLevel.row(static_cast<int>(row));

    upsampleUnit(prevReconY, prevRowMask, gAmbYCoarse, gFlashYCoarse, static_cast<int>(totalRows),
                 rows, width, row, sums, slot);
    for (int y = y0; y < y1; ++y)
        fuseRowFinest(rowSources(sums, slot, y, gAmbY.ptr<uint8_t>(y), gFlashY.ptr<uint8_t>(y)),
                      tables.luma.data(), agreement, region, width, gainQ7,
                      reconY.ptr<uint8_t>(y),
                      weightsOut != nullptr ? weightsOut->ptr<uint8_t>(y) : nullptr);
}

}  // namespace duolux
