// Laplacian pyramid fusion of the ambient and flash frames into the output planes.
#pragma once

#include <functional>

#include <opencv2/core.hpp>

#include "engine/row_pipeline.h"
#include "fusion/fuse_tables.h"
#include "fusion/pyramid.h"

namespace duolux {

// Whether a frame of this luma size lies inside the domain of the pyramid kernels with the
// pipeline's level count: true when the smaller side exceeds 16, so that every filtered level
// has at least 9 rows and columns and every expanded one at least 3. Smaller frames still fuse
// without reading outside a plane (the kernels mirror within whatever entries exist), but the
// pipeline should give them the flash frame instead.
bool isFusableSize(int rows, int cols);

// Adds operations that read the fused luma rows as they are written: called once with the
// operation that writes them (rows of two fused rows each) and the pipeline to append to; what
// it adds runs in the fusion's run and must live until that run has returned.
using FusedRowsConsumer = std::function<void(RowOperationBase& fusedRows, RowPipeline& pipeline)>;

// Fuses n >= 2 luma levels (ambYPyr, flashYPyr: CV_8UC1, levels 0 ... n-1) and n - 1 VU levels
// (ambVUPyr, flashVUPyr: CV_8UC2, VU level k of the size of luma level k + 1) with the weight
// pyramids agreementPyr (255 where the frames agree) and regionPyr (<= 125 where the ambient
// frame supplies the detail), both with n - 1 levels of the VU sizes that fit their planes, level
// 0 read with step 1. Writes every pixel
// of fusedY (the size of luma level 0) and fusedVU (the size of VU level 0), which must have
// exactly those sizes and types. The weight tables are built for this call alone, so calls on
// several threads with different tuning values do not interfere. Returns false, writing
// nothing, when the pyramids or the outputs do not have that geometry (fusionInputsValid).
// With `level0Weights`, the ambient weight (of 128) of every level-0 luma detail is copied into
// it as the blend computes it.
bool fusionInputsValid(const Pyramid& ambYPyr, const Pyramid& ambVUPyr, const Pyramid& flashYPyr,
                       const Pyramid& flashVUPyr, const WeightPyramid& agreementPyr,
                       const WeightPyramid& regionPyr, const cv::Mat& fusedY,
                       const cv::Mat& fusedVU);
bool fuseLaplacianPyramids(const Pyramid& ambYPyr, const Pyramid& ambVUPyr,
                           const Pyramid& flashYPyr, const Pyramid& flashVUPyr,
                           const WeightPyramid& agreementPyr, const WeightPyramid& regionPyr,
                           cv::Mat& fusedY, cv::Mat& fusedVU, float weightScale, float ratioScale,
                           float fuseGain, cv::Mat* level0Weights = nullptr,
                           const FusedRowsConsumer* fusedRowsConsumer = nullptr);

// The state of one fusion chain while it is built: the inputs, the pipeline and the running
// reconstruction handles.
struct FusionChain {
    const Pyramid& ambY;
    const Pyramid& ambVU;
    const Pyramid& flashY;
    const Pyramid& flashVU;
    const WeightPyramid& agreement;
    const WeightPyramid& region;
    cv::Mat& fusedY;
    cv::Mat& fusedVU;
    const FusionWeightTables& tables;
    float fuseGain;
    RowPipeline pipeline;
    cv::Mat reconY;   // running luma reconstruction
    cv::Mat reconVU;  // running VU reconstruction
    cv::Mat* level0Weights = nullptr;
    const FusedRowsConsumer* fusedRowsConsumer = nullptr;
};

// Adds the Laplacian and fuse operations of `level` (the coarsest first) and recurses to the
// finer levels; level 0 runs the pipeline, so all operations live on the recursion's frames
// until the run has returned.
void addFusionLevel(int level, RowOperationBase* producer, FusionChain& chain);

}  // namespace duolux
