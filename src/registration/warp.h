// The warp stage: resamples the ambient luma and V/U planes onto the flash frame's grid.
#pragma once

#include <functional>

#include <opencv2/core.hpp>

#include "engine/row_operation.h"
#include "engine/row_pipeline.h"

namespace duolux {

// Writes the luma pixels of `lumaArea` and the chroma pairs of `chromaArea` of the output
// planes. One row unit a is luma rows lumaArea.y + 2a and + 2a + 1 and chroma row
// chromaArea.y + a. The chroma transform is S H S^-1 with S = diag(1/2, 1/2, 1): chroma sample
// (i, j) sits exactly on luma pixel (2i, 2j).
class RowOpWarp : public RowOperationBase {
public:
    static constexpr unsigned kRowsInFlight = 32;

    RowOpWarp(const cv::Mat& sourceY, const cv::Mat& sourceVU, const cv::Mat& transform32,
              const cv::Mat& outputY, const cv::Mat& outputVU, const cv::Rect& lumaArea,
              const cv::Rect& chromaArea);
    ~RowOpWarp() override;

    void processRow(unsigned row) override;
    void releaseBuffers() override;

    cv::Mat srcY;
    cv::Mat srcVU;
    cv::Mat transform;        // 3 x 3 CV_32FC1, continuous, output -> source
    cv::Mat chromaTransform;  // own copy, rescaled for the half-resolution plane
    cv::Mat dstY;
    cv::Mat dstVU;
    cv::Rect lumaArea;
    cv::Rect chromaArea;
};

// Warps `srcY` (CV_8UC1) and `srcVU` (CV_8UC2, half the luma rows) through `transform` (3 x 3
// single precision, flash -> ambient coordinates) into `dstY` and `dstVU`, which are
// (re)allocated to the source sizes and never share the sources' buffers. Positions outside
// the source give 0 and (0, 0). Blocks until every row is written. A transform that is not
// nine single-channel values fills both outputs with 0.
void warpPlanes(const cv::Mat& srcY, const cv::Mat& srcVU, cv::Mat& dstY, cv::Mat& dstVU,
                const cv::Mat& transform);

// Adds operations that read the warped luma rows as they are written: called once with the
// operation that writes them (RowOpWarp: unit a writes rows area.y + 2a and + 2a + 1), the
// pipeline to append to, the warped luma plane and the luma area; what it adds runs in the
// warp's run and must live until that run has returned.
using WarpedRowsConsumer = std::function<void(RowOperationBase& warpRows, RowPipeline& pipeline,
                                              const cv::Mat& warpedY, const cv::Rect& area)>;

// The same, writing only the luma pixels of `area` (even corners, inside the luma plane) and
// the chroma pairs of its half, (area.x / 2, area.y / 2, area.width / 2, area.height / 2):
// the rest of the outputs is left as it is, and an output that already has its size and type
// (a view of the caller's plane, say) is written in place. The operations of `alongside`, when
// given, run in the same run beside the warp's rows (they must not touch its planes), those
// `consumer` adds behind them, and all have completed when the call returns.
void warpPlanes(const cv::Mat& srcY, const cv::Mat& srcVU, cv::Mat& dstY, cv::Mat& dstVU,
                const cv::Mat& transform, const cv::Rect& area, RowPipeline* alongside = nullptr,
                const WarpedRowsConsumer* consumer = nullptr);

}  // namespace duolux
