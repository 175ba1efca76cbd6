#include "finish/finish_detail.h"

#include <optional>

#include "engine/row_pipeline.h"
#include "finish/clahe_ops.h"
#include "finish/sharpen_ops.h"

namespace duolux {

namespace {

bool hasTiles(const cv::Mat& src) {
    return src.cols / kClaheGridCols > 0 && src.rows / kClaheGridRows > 0;
}

// The interpolation (after `tables` when it still runs, with its tables) and the sharpening,
// added to `pipeline` and run.
void equaliseAndSharpen(RowPipeline& pipeline, RowOpCLAHEGenHistEqLUT* tables, const cv::Mat& tileQuads,
                        const cv::Mat& src, cv::Mat& dst, float strength) {
    RowOpCLAHELookUpAndInterpolate interpolateOp(tables, src, tileQuads, dst);
    pipeline.append(interpolateOp);

    // Constructed only when they run: constructing links them to their producer as consumer.
    cv::Mat laplacian;
    std::optional<RowOpLaplacian> laplacianOp;
    std::optional<RowOpGaussian5x5AndSubtract> smoothOp;
    if (strength > kMinSharpenStrength) {
        laplacianOp.emplace(&interpolateOp, dst, laplacian);
        pipeline.append(*laplacianOp);
        smoothOp.emplace(&*laplacianOp, dst, laplacian);
        fillSharpenKernel(strength, smoothOp->kernelQ15);
        pipeline.append(*smoothOp);
    }
    runPipeline(pipeline);
}

}  // namespace

bool hasClaheTiles(const cv::Mat& src) { return src.type() == CV_8UC1 && hasTiles(src); }

void sharpenLuma(cv::Mat& luma, float strength) {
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
    dst.create(src.size(), src.type());
    if (src.empty()) return;
    if (!hasTiles(src)) {
        // No tile holds a pixel, so there is no histogram to equalise with.
        if (dst.data != src.data) src.copyTo(dst);
        sharpenLuma(dst, strength);
        return;
    }

    RowPipeline pipeline;
    RowOpCLAHEGenHistEqLUT histogramOp(src);
    pipeline.append(histogramOp);
    equaliseAndSharpen(pipeline, &histogramOp, histogramOp.tileQuads, src, dst, strength);
}

void finishDetailCounted(const cv::Mat& src, cv::Mat& dst, float strength,
                         const RowOpCLAHEGenHistEqLUT& counted) {
    if (!hasClaheTiles(src)) return;
    dst.create(src.size(), src.type());
    RowPipeline pipeline;
    equaliseAndSharpen(pipeline, nullptr, counted.tileQuads, src, dst, strength);
}

}  // namespace duolux
