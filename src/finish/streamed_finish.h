// The finishing chain as operations of a run: tile tables, interpolation and sharpening.
#pragma once

#include <optional>

#include <opencv2/core.hpp>

#include "engine/row_pipeline.h"
#include "finish/clahe_ops.h"
#include "finish/sharpen_ops.h"

namespace duolux {

// Holds the operations of one finishing of a luma plane, so that they can join the run of the
// operation that writes the plane: each row is counted into its tile tables as soon as it is
// written, and equalised and sharpened as soon as the tables and rows it reads are complete,
// while later rows are still being written. Must outlive the run it joined.
class StreamedFinish {
public:
    // Appends to `pipeline` the finishing of `src` into `dst` (created like `src`, kept when it
    // already matches; may be `src`), behind `writer` (rows of any number of luma rows each) or
    // at the start of a chain when `writer` is null: the tile equalisation, then, for strength
    // > 0.001, the sharpening. Returns false, adding nothing, when `src` has no tiles
    // (hasClaheTiles). Once the run has returned, `dst` holds finishDetail's bytes.
    bool append(RowOperationBase* writer, RowPipeline& pipeline, const cv::Mat& src,
                cv::Mat& dst, float strength);
    // Whether append added the operations.
    bool appended() const { return tables_.has_value(); }

private:
    // Constructed only when they run: constructing links each to its producer as consumer.
    std::optional<RowOpCLAHEGenHistEqLUT> tables_;
    std::optional<RowOpCLAHELookUpAndInterpolate> interpolate_;
    cv::Mat laplacian_;
    std::optional<RowOpLaplacian> laplacianOp_;
    std::optional<RowOpGaussian5x5AndSubtract> smooth_;
};

}  // namespace duolux
