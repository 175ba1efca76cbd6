#include "resize/box_reduce_ops.h"

#include "memory/plane_allocator.h"
#include "resize/box_reduce.h"

namespace duolux {

namespace {

// Rows are independent: at four workers a worker claims a band of eight, one claim and one
// completion for 16 or 32 source rows of each plane.
constexpr unsigned kBoxReduceRowsInFlight = 32;

cv::Mat reducedPlane(const cv::Mat& src, int factor, cv::Mat& dst) {
    inOwnMapping(dst).create(src.rows / factor, src.cols / factor, CV_8UC1);
    return dst;
}

}  // namespace

RowOpTwoImageBoxReduce::RowOpTwoImageBoxReduce(RowOperationBase* producer_, const cv::Mat& srcA_,
                                               const cv::Mat& srcB_, int factor_, cv::Mat& dstA_,
                                               cv::Mat& dstB_)
    : RowOperationBase(producer_, static_cast<unsigned>(srcA_.rows / factor_), kBoxReduceRowsInFlight, 0),
      srcA(srcA_),
      srcB(srcB_),
      dstA(reducedPlane(srcA_, factor_, dstA_)),
      dstB(reducedPlane(srcB_, factor_, dstB_)),
      factor(factor_) {}

void RowOpTwoImageBoxReduce::processRow(unsigned row) {
    const int r = static_cast<int>(row);
    const unsigned count = static_cast<unsigned>(dstA.cols);
    auto reduce = factor == 4 ? boxReduceRow4 : boxReduceRow2;
    reduce(srcA.ptr(factor * r), static_cast<int>(srcA.step[0]), count, dstA.ptr(r));
    reduce(srcB.ptr(factor * r), static_cast<int>(srcB.step[0]), count, dstB.ptr(r));
}

}  // namespace duolux
