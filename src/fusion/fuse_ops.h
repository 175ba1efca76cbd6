// Fuse operations of the Laplacian fusion chain: per unit, expand the coarser reconstruction,
// blend the two frames' Laplacian rows with table weights modulated by the weight maps, and add.
#pragma once

#include <opencv2/core.hpp>

#include "engine/row_operation.h"
#include "fusion/fuse_tables.h"
#include "fusion/masked_rows.h"
#include "fusion/pyramid.h"

namespace duolux {

// Fusion level a >= 1: luma level a and VU level a - 1 (same size), unit u = coarse row u, fine
// rows 2u and 2u + 1; the weight levels are read at their steps. `reconY` / `reconVU` are
// created at the size of gAmbY / gAmbVU, as 64-row rings unless `vuIsOutput` makes reconVU the
// output plane (kept when it already has that size and type, and addressed with its full row
// index). An output sharing memory with the coarser
// reconstruction is released first, so each level gets its own buffer while this operation keeps
// the coarser one alive through its own header.
class RowOpYUVFuseLapPyr : public RowOperationBase {
public:
    RowOpYUVFuseLapPyr(RowOperationBase* producer, const cv::Mat& gAmbY, const cv::Mat& gAmbVU,
                       const cv::Mat& lapAmbY, const cv::Mat& lapAmbVU, const cv::Mat& gFlashY,
                       const cv::Mat& gFlashVU, const cv::Mat& lapFlashY, const cv::Mat& lapFlashVU,
                       const WeightLevel& agreementLevel, const WeightLevel& regionLevel,
                       const cv::Mat& prevReconY, const cv::Mat& prevReconVU, cv::Mat& reconY,
                       cv::Mat& reconVU, bool vuIsOutput, const FusionWeightTables& tables);
    void processRow(unsigned row) override;

    cv::Mat gAmbY, gAmbVU, lapAmbY, lapAmbVU;
    cv::Mat gFlashY, gFlashVU, lapFlashY, lapFlashVU;
    WeightLevel agreementLevel, regionLevel;
    cv::Mat prevReconY, prevReconVU;
    cv::Mat reconY, reconVU;
    cv::Mat vertEven, vertOdd;  // a row per worker slot, CV_16UC2, coarse width
    cv::Mat upRow;              // a row per worker slot, CV_8UC2, fine width
    cv::Mat weightRow;          // a row per worker slot, CV_8UC1, fine width
    unsigned prevRowMask, lapRowMask, reconYRowMask, reconVURowMask;
    const FusionWeightTables& tables;
};

// Fusion level 0, luma only, into the output luma plane: the weight maps have half the size and
// are read densely (step 1) at (u, x >> 1); each row is multiplied by gainQ7 / 128 as it is
// reconstructed. With `weightsOut`, each row's blend weights are also copied into it (created at the
// level size).
class RowOp1ChFuseLapPyr : public RowOperationBase {
public:
    RowOp1ChFuseLapPyr(RowOperationBase* producer, const cv::Mat& gAmbY, const cv::Mat& lapAmbY,
                       const cv::Mat& gFlashY, const cv::Mat& lapFlashY,
                       const WeightLevel& agreementLevel, const WeightLevel& regionLevel,
                       const cv::Mat& prevReconY, float fuseGain, cv::Mat& reconY,
                       const FusionWeightTables& tables, cv::Mat* weightsOut = nullptr);
    void processRow(unsigned row) override;

    cv::Mat gAmbY, lapAmbY, gFlashY, lapFlashY;
    WeightLevel agreementLevel, regionLevel;
    cv::Mat prevReconY;
    cv::Mat reconY;
    cv::Mat vertEven, vertOdd;  // a row per worker slot, CV_16UC1, coarse width
    cv::Mat upRow;              // a row per worker slot, CV_8UC1
    cv::Mat weightRow;          // a row per worker slot, CV_8UC1
    uint8_t gainQ7;
    unsigned prevRowMask, lapRowMask, outRowMask;
    const FusionWeightTables& tables;
    cv::Mat* weightsOut;
};

}  // namespace duolux
