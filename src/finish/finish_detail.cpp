/*
 * Sets up row pipelines as locals and runs them within the call: frames that fill the tile grid go
 * through StreamedFinish, which gets the strength too, while smaller ones are copied if needed and
 * sharpened in place.
 */
#include "finish/finish_detail.h"

#include "engine/row_pipeline.h"
#include "finish/clahe_ops.h"
#include "finish/sharpen_ops.h"
#include "finish/streamed_finish.h"

namespace duolux {

namespace {

// Integer division decides: 5 columns give 5 / 6 = 0 and no tiles, 6 give tiles one pixel wide.
bool hasTiles(const cv::Mat& src) {
    return src.cols / kClaheGridCols > 0 && src.rows / kClaheGridRows > 0;
}

}  // namespace

bool hasClaheTiles(const cv::Mat& src) { return src.type() == CV_8UC1 && hasTiles(src); }

void sharpenLuma(cv::Mat& luma, float strength) {
    // The negated comparison also turns away a NaN strength, which a plain <= test would let
    // through.
    if (!(strength > kMinSharpenStrength) || luma.empty() || luma.type() != CV_8UC1) return;
    RowPipeline pipeline;
    cv::Mat laplacian;
    RowOpLaplacian laplacianOp(nullptr, luma, laplacian);
    pipeline.append(laplacianOp);
    RowOpGaussian5x5AndSubtract smoothOp(&laplacianOp, luma, laplacian);
    fillSharpenKernel(strength, smoothOp.kernelQ15);
    pipeline.append(smoothOp);
    runPipeline(pipeline);
}

void finishDetail(const cv::Mat& src, cv::Mat& dst, float strength) {
    if (src.type() != CV_8UC1) return;
    // With dst the same Mat as src, size and type already match, so the pixels survive this call.
    dst.create(src.size(), src.type());
    if (src.empty()) return;
    if (!hasTiles(src)) {
        // No tile holds a pixel, so there is no histogram to equalise with.
        if (dst.data != src.data) src.copyTo(dst);
        sharpenLuma(dst, strength);
        return;
    }

    RowPipeline pipeline;
    StreamedFinish finish;
    finish.append(nullptr, pipeline, src, dst, strength);
    runPipeline(pipeline);
}

}  // namespace duolux
