// Row operations that compute the Laplacian levels of both frames as planes of their own. The
// fusion forms its details inside its fused rows instead; these operations are the separate
// steps that the pyramid tests check against full-plane references and that the level benchmark
// runs beside the fused rows. Each Laplacian plane is a 64-row ring (row y at y & lapRowMask):
// the chain's back-pressure keeps every writer fewer than 64 rows ahead of the oldest row its
// reader still reads, so a level is never held whole.
#pragma once

#include <opencv2/core.hpp>

#include "engine/row_operation.h"

namespace duolux {

constexpr int kRingRows = 64;
constexpr unsigned kRingRowMask = kRingRows - 1;

// Creates `ring` as a signed 16-bit ring of min(rows, 64) rows of `like`'s width and channels.
void createLaplacianRing(cv::Mat& ring, const cv::Mat& like);

// The coarsest level: Lap = G widened to 16 bits. A unit is fine rows 2u and 2u + 1. Also creates
// the zero planes (((rows + 1) / 2) x ((cols + 1) / 2), CV_8UC1 and CV_8UC2) that stand in for the
// reconstruction one level coarser than the coarsest.
class RowOp2ImgLapPyrInit : public RowOperationBase {
public:
    RowOp2ImgLapPyrInit(RowOperationBase* producer, const cv::Mat& gAmbY, const cv::Mat& gAmbVU,
                        const cv::Mat& gFlashY, const cv::Mat& gFlashVU, cv::Mat& lapAmbY,
                        cv::Mat& lapAmbVU, cv::Mat& lapFlashY, cv::Mat& lapFlashVU,
                        cv::Mat& zeroY, cv::Mat& zeroVU);
    void processRow(unsigned row) override;

    cv::Mat gAmbY, gAmbVU, gFlashY, gFlashVU;
    cv::Mat lapAmbY, lapAmbVU, lapFlashY, lapFlashVU;
    unsigned lapRowMask = kRingRowMask;
};

// A level between the coarsest and level 0, luma and VU of both frames: unit u expands row u of
// the coarser Gaussian levels into fine rows 2u and 2u + 1 and subtracts them from the fine ones.
class RowOp2ImgYUVLapPyrU8S16 : public RowOperationBase {
public:
    RowOp2ImgYUVLapPyrU8S16(RowOperationBase* producer, const cv::Mat& gAmbY,
                            const cv::Mat& gAmbVU, const cv::Mat& gAmbYCoarse,
                            const cv::Mat& gAmbVUCoarse, const cv::Mat& gFlashY,
                            const cv::Mat& gFlashVU, const cv::Mat& gFlashYCoarse,
                            const cv::Mat& gFlashVUCoarse, cv::Mat& lapAmbY, cv::Mat& lapAmbVU,
                            cv::Mat& lapFlashY, cv::Mat& lapFlashVU);
    void processRow(unsigned row) override;

    cv::Mat gAmbY, gAmbVU, gAmbYCoarse, gAmbVUCoarse;
    cv::Mat gFlashY, gFlashVU, gFlashYCoarse, gFlashVUCoarse;
    cv::Mat lapAmbY, lapAmbVU, lapFlashY, lapFlashVU;
    cv::Mat vertEven, vertOdd;  // a row per worker slot, CV_16UC2, coarse width
    cv::Mat upRow;              // a row per worker slot, CV_8UC2, fine width
    unsigned lapRowMask = kRingRowMask;
};

// Level 0, luma only.
class RowOp2Img1ChLapPyrU8S16 : public RowOperationBase {
public:
    RowOp2Img1ChLapPyrU8S16(RowOperationBase* producer, const cv::Mat& gAmbY,
                            const cv::Mat& gAmbYCoarse, const cv::Mat& gFlashY,
                            const cv::Mat& gFlashYCoarse, cv::Mat& lapAmbY, cv::Mat& lapFlashY);
    void processRow(unsigned row) override;

    cv::Mat gAmbY, gAmbYCoarse, gFlashY, gFlashYCoarse;
    cv::Mat lapAmbY, lapFlashY;
    cv::Mat vertEven, vertOdd;  // a row per worker slot, CV_16UC1, coarse width
    cv::Mat upRow;              // a row per worker slot, CV_8UC1, fine width
    unsigned lapRowMask = kRingRowMask;
};

}  // namespace duolux
