/*
 * Builds the finishing chain so that each operation is the producer of the next, with sharpening
 * working in place on the equalised plane.
 */
#include "finish/streamed_finish.h"

#include "finish/finish_detail.h"

namespace duolux {

bool StreamedFinish::append(RowOperationBase* writer, RowPipeline& pipeline, const cv::Mat& src,
                            cv::Mat& dst, float strength) {
    if (appended() || !hasClaheTiles(src)) return false;
    tables_.emplace(writer, src);
    pipeline.append(*tables_);
    interpolate_.emplace(&*tables_, src, tables_->tileQuads, dst);
    pipeline.append(*interpolate_);
    if (strength > kMinSharpenStrength) {
        laplacianOp_.emplace(&*interpolate_, dst, laplacian_);
        pipeline.append(*laplacianOp_);
        // Built after laplacianOp_, whose constructor allocates the ring in laplacian_ that this
        // one shares.
        smooth_.emplace(&*laplacianOp_, dst, laplacian_);
        fillSharpenKernel(strength, smooth_->kernelQ15);
        pipeline.append(*smooth_);
    }
    return true;
}

}  // namespace duolux
