#include "fusion/fuse_ops.h"

#include <algorithm>

#include "engine/borders.h"
#include "fusion/expand_rows.h"
#include "fusion/fuse_kernels.h"
#include "fusion/laplacian_ops.h"
#include "fusion/mat_overlap.h"
#include "memory/plane_allocator.h"

namespace duolux {

namespace {

// The Laplacian operation of the same level is the producer; a unit needs only its own unit.
constexpr unsigned kFuseLookahead = 0;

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

}  // namespace

RowOpYUVFuseLapPyr::RowOpYUVFuseLapPyr(
    RowOperationBase* producer, const cv::Mat& gAmbY_, const cv::Mat& gAmbVU_,
    const cv::Mat& lapAmbY_, const cv::Mat& lapAmbVU_, const cv::Mat& gFlashY_,
    const cv::Mat& gFlashVU_, const cv::Mat& lapFlashY_, const cv::Mat& lapFlashVU_,
    const WeightLevel& agreementLevel_, const WeightLevel& regionLevel_, const cv::Mat& prevReconY_,
    const cv::Mat& prevReconVU_, cv::Mat& reconY_, cv::Mat& reconVU_, bool vuIsOutput,
    const FusionWeightTables& tables_)
    : RowOperationBase(producer, coarseRows(gAmbY_), kMaxRowsInFlight, kFuseLookahead),
      gAmbY(gAmbY_),
      gAmbVU(gAmbVU_),
      lapAmbY(lapAmbY_),
      lapAmbVU(lapAmbVU_),
      gFlashY(gFlashY_),
      gFlashVU(gFlashVU_),
      lapFlashY(lapFlashY_),
      lapFlashVU(lapFlashVU_),
      agreementLevel(agreementLevel_),
      regionLevel(regionLevel_),
      prevReconY(prevReconY_),
      prevReconVU(prevReconVU_),
      prevRowMask(kRingRowMask),
      lapRowMask(kRingRowMask),
      reconYRowMask(kRingRowMask),
      reconVURowMask(vuIsOutput ? kFullRowMask : kRingRowMask),
      tables(tables_) {
    reconY = createReconstruction(reconY_, gAmbY, prevReconY, false);
    reconVU = createReconstruction(reconVU_, gAmbVU, prevReconVU, vuIsOutput);
    const int coarseWidth = (gAmbY.cols + 1) / 2;
    inOwnMapping(vertEven).create(kWorkerSlots, coarseWidth, CV_16UC2);
    inOwnMapping(vertOdd).create(kWorkerSlots, coarseWidth, CV_16UC2);
    inOwnMapping(upRow).create(kWorkerSlots, gAmbY.cols, CV_8UC2);
    inOwnMapping(weightRow).create(kWorkerSlots, gAmbY.cols, CV_8UC1);
}

void RowOpYUVFuseLapPyr::processRow(unsigned row) {
    const int slot = static_cast<int>(workerSlot());
    uint16_t* even = vertEven.ptr<uint16_t>(slot);
    uint16_t* odd = vertOdd.ptr<uint16_t>(slot);
    uint8_t* up = upRow.ptr<uint8_t>(slot);
    uint8_t* weights = weightRow.ptr<uint8_t>(slot);
    const int rows = gAmbY.rows;
    const int width = gAmbY.cols;
    const int prevRows = static_cast<int>(totalRows);

    expandCoarseRows(prevReconY, prevRowMask, prevRows, rows, width, row, even, odd, up,
                     [&](int y, const uint8_t* upY) {
                         lumaWeightRow(gAmbY.ptr<uint8_t>(y), gFlashY.ptr<uint8_t>(y),
                                       tables.luma.data(), width, weights);
                         modulateWeights(weights, agreementLevel.row(y), agreementLevel.step,
                                         regionLevel.row(y), regionLevel.step, width, weights);
                         blendReconstructRow(upY, maskedRow<int16_t>(lapAmbY, y, lapRowMask),
                                             maskedRow<int16_t>(lapFlashY, y, lapRowMask),
                                             weights, width,
                                             maskedRow<uint8_t>(reconY, y, reconYRowMask));
                     });
    expandCoarseRows(prevReconVU, prevRowMask, prevRows, rows, width, row, even, odd, up,
                     [&](int y, const uint8_t* upVU) {
                         chromaWeightRow(gAmbVU.ptr<uint8_t>(y), gFlashVU.ptr<uint8_t>(y),
                                         tables.chroma.data(), width, weights);
                         modulateWeights(weights, agreementLevel.row(y), agreementLevel.step,
                                         regionLevel.row(y), regionLevel.step, width, weights);
                         blendReconstructRowVU(upVU, maskedRow<int16_t>(lapAmbVU, y, lapRowMask),
                                               maskedRow<int16_t>(lapFlashVU, y, lapRowMask),
                                               weights, width,
                                               maskedRow<uint8_t>(reconVU, y, reconVURowMask));
                     });
}

RowOp1ChFuseLapPyr::RowOp1ChFuseLapPyr(RowOperationBase* producer, const cv::Mat& gAmbY_,
                                       const cv::Mat& lapAmbY_, const cv::Mat& gFlashY_,
                                       const cv::Mat& lapFlashY_,
                                       const WeightLevel& agreementLevel_,
                                       const WeightLevel& regionLevel_, const cv::Mat& prevReconY_,
                                       float fuseGain, cv::Mat& reconY_,
                                       const FusionWeightTables& tables_, cv::Mat* weightsOut_)
    : RowOperationBase(producer, coarseRows(gAmbY_), kMaxRowsInFlight, kFuseLookahead),
      gAmbY(gAmbY_),
      lapAmbY(lapAmbY_),
      gFlashY(gFlashY_),
      lapFlashY(lapFlashY_),
      agreementLevel(agreementLevel_),
      regionLevel(regionLevel_),
      prevReconY(prevReconY_),
      gainQ7(duolux::gainQ7(fuseGain)),
      prevRowMask(kRingRowMask),
      lapRowMask(kRingRowMask),
      outRowMask(kFullRowMask),
      tables(tables_),
      weightsOut(weightsOut_) {
    reconY = createReconstruction(reconY_, gAmbY, prevReconY, true);
    if (weightsOut) weightsOut->create(gAmbY.size(), CV_8UC1);
    const int coarseWidth = (gAmbY.cols + 1) / 2;
    inOwnMapping(vertEven).create(kWorkerSlots, coarseWidth, CV_16UC1);
    inOwnMapping(vertOdd).create(kWorkerSlots, coarseWidth, CV_16UC1);
    inOwnMapping(upRow).create(kWorkerSlots, gAmbY.cols, CV_8UC1);
    inOwnMapping(weightRow).create(kWorkerSlots, gAmbY.cols, CV_8UC1);
}

void RowOp1ChFuseLapPyr::processRow(unsigned row) {
    const int slot = static_cast<int>(workerSlot());
    uint16_t* even = vertEven.ptr<uint16_t>(slot);
    uint16_t* odd = vertOdd.ptr<uint16_t>(slot);
    uint8_t* up = upRow.ptr<uint8_t>(slot);
    uint8_t* weights = weightRow.ptr<uint8_t>(slot);
    const int rows = gAmbY.rows;
    const int width = gAmbY.cols;
    // Nearest-neighbour doubling of the half-size maps: both fine rows use map row u.
    const uint8_t* agreement = agreementLevel.row(static_cast<int>(row));
    const uint8_t* region = regionLevel.row(static_cast<int>(row));

    expandCoarseRows(prevReconY, prevRowMask, static_cast<int>(totalRows), rows, width, row, even,
                     odd, up, [&](int y, const uint8_t* upY) {
                         lumaWeightRow(gAmbY.ptr<uint8_t>(y), gFlashY.ptr<uint8_t>(y),
                                       tables.luma.data(), width, weights);
                         modulateWeightsDoubled(weights, agreement, region, width, weights);
                         if (weightsOut)
                             std::copy(weights, weights + width, weightsOut->ptr<uint8_t>(y));
                         blendReconstructGainRow(upY, maskedRow<int16_t>(lapAmbY, y, lapRowMask),
                                                 maskedRow<int16_t>(lapFlashY, y, lapRowMask),
                                                 weights, width, gainQ7,
                                                 maskedRow<uint8_t>(reconY, y, outRowMask));
                     });
}

}  // namespace duolux
