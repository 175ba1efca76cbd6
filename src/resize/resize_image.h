// The library's resize: integer area fast paths for shrinking 8-bit planes, its own nearest-neighbour
// pick for 2-byte pixels, cv::resize otherwise.
#pragma once

#include <memory>

#include <opencv2/core.hpp>

#include "engine/row_operation.h"
#include "resize/box_reduce_ops.h"

namespace duolux {

// Resizes `src` into `dst` (written in place when it already has the target size and type).
// An empty `dsize` is computed from fx, fy (fy = 0 means fx) and written back; with fx <= 0 the
// call does nothing. `interpolation` takes the cv::resize codes.
void resizeImage(const cv::Mat& src, cv::Mat& dst, cv::Size& dsize, double fx, double fy,
                 int interpolation);

// The integer box reduction resizeImage applies to an 8-bit plane of `src` before its final
// area resize to `dsize`: 4, 2, or 0 when it takes another route.
int areaReductionFactor(cv::Size src, cv::Size dsize);

// The area resize of two 8-bit planes of one size to `dsize` (not empty), each with the bytes
// of resizeImage with INTER_AREA; the integer reduction of both is streamed over the workers.
void areaResizePair(const cv::Mat& srcA, const cv::Mat& srcB, cv::Size dsize, cv::Mat& dstA,
                    cv::Mat& dstB);

// The same in steps a caller schedules: the rows of reduction() when it is not null (the
// integer reduction of both planes), then finish(0) and finish(1), one for each plane, which
// may run at once; each releases its plane's reduced copy. The planes and outputs must stay
// alive until the last step has run.
class AreaResizePair {
public:
    AreaResizePair(const cv::Mat& srcA, const cv::Mat& srcB, cv::Size dsize, cv::Mat& dstA,
                   cv::Mat& dstB);
    ~AreaResizePair();
    AreaResizePair(const AreaResizePair&) = delete;
    AreaResizePair& operator=(const AreaResizePair&) = delete;

    RowOperationBase* reduction() { return reduction_.get(); }
    void finish(unsigned plane);

private:
    cv::Mat src_[2];
    cv::Mat reduced_[2];
    cv::Mat* dst_[2];
    cv::Size dsize_;
    std::unique_ptr<RowOpTwoImageBoxReduce> reduction_;
};

}  // namespace duolux
