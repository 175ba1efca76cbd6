// Fuse operations of the Laplacian fusion chain: per unit, expand the coarser reconstruction
// and the coarser Gaussian levels of both frames, and make each fine row in one pass: the two
// frames' Laplacian details, blended with table weights modulated by the weight maps, added to
// the expanded reconstruction. The details are never stored.
#pragma once

#include <opencv2/core.hpp>

#include "engine/row_operation.h"
#include "fusion/fuse_tables.h"
#include "fusion/masked_rows.h"
#include "fusion/pyramid.h"

namespace duolux {

// The Gaussian levels one fusion level reads from a frame: luma level a, VU level a - 1 (the
// same size) and the next coarser ones. The coarsest level has no coarser one: zero planes of
// that size stand in (makeZeroLevel), so its detail is its Gaussian level.
struct FrameLevels {
    cv::Mat y, vu, coarseY, coarseVU;
};

// Zero planes of the size that follows luma level `y` (((rows + 1) / 2) x ((cols + 1) / 2),
// CV_8UC1 and CV_8UC2): the coarser Gaussian levels and the coarser reconstruction of the
// coarsest fusion level.
void makeZeroLevel(const cv::Mat& y, cv::Mat& zeroY, cv::Mat& zeroVU);

// Fusion level a >= 1: unit u = coarse row u, fine rows 2u and 2u + 1; the weight levels are
// read at their steps. `reconY` / `reconVU` are created at the size of the frames' levels, as
// 64-row rings unless `vuIsOutput` makes reconVU the output plane (kept when it already has that
// size and type, and addressed with its full row index). An output sharing memory with the
// coarser reconstruction is released first, so each level gets its own buffer while this
// operation keeps the coarser one alive through its own header. Its producer is the coarser
// fuse operation, whose rows u - 1 ... u + 1 unit u reads.
class RowOpYUVFuseLapPyr : public RowOperationBase {
public:
    RowOpYUVFuseLapPyr(RowOperationBase* producer, const FrameLevels& ambient,
                       const FrameLevels& flash, const WeightLevel& agreementLevel,
                       const WeightLevel& regionLevel, const cv::Mat& prevReconY,
                       const cv::Mat& prevReconVU, cv::Mat& reconY, cv::Mat& reconVU,
                       bool vuIsOutput, const FusionWeightTables& tables);
    void processRow(unsigned row) override;

    FrameLevels ambient, flash;
    WeightLevel agreementLevel, regionLevel;
    cv::Mat prevReconY, prevReconVU;
    cv::Mat reconY, reconVU;
    // Per worker slot, six rows of coarse width: the even and odd vertical sums of the coarser
    // reconstruction, ambient and flash level (CV_16UC2; luma uses the first half of each).
    cv::Mat sums;
    unsigned prevRowMask, reconYRowMask, reconVURowMask;
    const FusionWeightTables& tables;
};

// Fusion level 0, luma only, into the output luma plane (which may be the flash level 0: each
// row is read before it is written over): the weight maps have half the size and are read
// densely (step 1) at (u, x >> 1); each row is multiplied by gainQ7 / 128 as it is
// reconstructed. With `weightsOut`, each row's blend weights are also stored in it (created at
// the level size).
class RowOp1ChFuseLapPyr : public RowOperationBase {
public:
    RowOp1ChFuseLapPyr(RowOperationBase* producer, const cv::Mat& gAmbY,
                       const cv::Mat& gAmbYCoarse, const cv::Mat& gFlashY,
                       const cv::Mat& gFlashYCoarse, const WeightLevel& agreementLevel,
                       const WeightLevel& regionLevel, const cv::Mat& prevReconY, float fuseGain,
                       cv::Mat& reconY, const FusionWeightTables& tables,
                       cv::Mat* weightsOut = nullptr);
    void processRow(unsigned row) override;

    cv::Mat gAmbY, gAmbYCoarse, gFlashY, gFlashYCoarse;
    WeightLevel agreementLevel, regionLevel;
    cv::Mat prevReconY;
    cv::Mat reconY;
    cv::Mat sums;  // per worker slot, six rows as above, CV_16UC1
    uint8_t gainQ7;
    unsigned prevRowMask;
    const FusionWeightTables& tables;
    cv::Mat* weightsOut;
};

}  // namespace duolux
