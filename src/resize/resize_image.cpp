/*
 * Resizes an image by the first route that fits: the nearest-neighbour pick for 2-byte pixels,
 * cv::resize for what the area paths do not cover, or an area shrink in two steps. The area shrink
 * first cuts the plane by 4, by 2 or to two thirds, then finishAreaResize brings that intermediate
 * to the exact size. AreaResizePair splits the same work for two planes, so the rows of
 * reduction() must have run before finish() reads the reduced planes. When the pair does not
 * qualify, reduction() is null and finish() does the whole resize through resizeImage.
 */
#include "resize/resize_image.h"

#include <cstdint>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "engine/row_pipeline.h"
#include "resize/box_reduce.h"
#include "resize/box_reduce_ops.h"
#include "resize/nearest_2byte.h"

namespace duolux {

namespace {

using RowReducer = void (*)(const unsigned char*, int, unsigned int, unsigned char*);

// Every row of `reduced` from `factor` rows of `src`; trailing source rows and columns that do
// not fill a block are not read. The kernels take the row step as an int: a source whose step
// does not fit (a caller's stride of 2^31 or more) is reduced from a packed copy of each band.
cv::Mat boxReduce(const cv::Mat& src, int factor, RowReducer reduceRow) {
    // Integer division drops the remainder: 4003 columns at factor 4 give 1000, and the last 3 are
    // left out.
    cv::Mat reduced(src.rows / factor, src.cols / factor, CV_8UC1);
    const bool stepFits = src.step[0] <= size_t(std::numeric_limits<int>::max());
    cv::Mat band;
    for (int i = 0; i < reduced.rows; ++i) {
        const unsigned char* rows = src.ptr<unsigned char>(i * factor);
        int step = stepFits ? static_cast<int>(src.step[0]) : 0;
        if (!stepFits) {
            // The copy is packed, so its step is the row width and fits an int. Each band has the
            // same size, so copyTo reuses the buffer of the first one.
            src.rowRange(i * factor, (i + 1) * factor).copyTo(band);
            rows = band.ptr<unsigned char>(0);
            step = static_cast<int>(band.step[0]);
        }
        reduceRow(rows, step, static_cast<unsigned>(reduced.cols), reduced.ptr<unsigned char>(i));
    }
    return reduced;
}

// (2 * n) / 3 without overflowing for sides above 2^30.
int twoThirds(int n) { return static_cast<int>(2 * int64_t(n) / 3); }

// The last step of an area resize, from the reduced plane.
void finishAreaResize(const cv::Mat& intermediate, cv::Mat& dst, int w, int h) {
    // resizeImage passes an intermediate at least w by h, so when neither side is larger the plane
    // already has the target size.
    if (intermediate.cols > w || intermediate.rows > h) {
        dst.create(h, w, CV_8UC1);
        cv::resize(intermediate, dst, cv::Size(w, h), 0.0, 0.0, cv::INTER_AREA);
    } else if (dst.size() != intermediate.size() && dst.type() != CV_8UC1) {
        // Shares the pixels instead of copying them. It cannot tie dst to resizeImage's src,
        // because an unreduced src is still larger than the target and takes the branch above.
        dst = intermediate;
    } else {
        intermediate.copyTo(dst);
    }
}

bool stepFitsInt(const cv::Mat& m) { return m.step[0] <= size_t(std::numeric_limits<int>::max()); }

}  // namespace

int areaReductionFactor(cv::Size src, cv::Size dsize) {
    // Both sides must allow the factor, compared after rounding down: 4003 to 1000 wide gives 4,
    // while 4003 to 1001 gives 2 (1000 < 1001, 2001 >= 1001). A zero target passes the first test,
    // so callers check for it themselves.
    if (src.width / 4 >= dsize.width && src.height / 4 >= dsize.height) return 4;
    if (src.width / 2 >= dsize.width && src.height / 2 >= dsize.height) return 2;
    return 0;
}

void resizeImage(const cv::Mat& src, cv::Mat& dst, cv::Size& dsize, double fx, double fy,
                 int interpolation) {
    int w = dsize.width;
    int h = dsize.height;
    // The product is taken in 64 bits because large sides would overflow an int. One zero side is
    // enough to have both recomputed from the factors.
    if (static_cast<long long>(w) * h == 0) {
        // Written as a negation so that a NaN factor also returns here.
        if (!(fx > 0.0)) return;
        if (fy == 0.0) fy = fx;
        w = static_cast<int>(src.cols * fx);
        h = static_cast<int>(src.rows * fy);
        dsize = cv::Size(w, h);
    }

    if (interpolation == cv::INTER_NEAREST && src.elemSize() == 2 && !src.empty() && w > 0 &&
        h > 0) {
        resizeNearest2Byte(src, dst, cv::Size(w, h));
        return;
    }
    if (src.type() != CV_8UC1 || w >= src.cols || h >= src.rows ||
        interpolation != cv::INTER_AREA) {
        cv::resize(src, dst, cv::Size(w, h), fx, fy, interpolation);
        return;
    }

    const int c = src.cols;
    const int r = src.rows;
    const int factor = areaReductionFactor(src.size(), cv::Size(w, h));
    cv::Mat intermediate;
    if (factor == 4) {
        intermediate = boxReduce(src, 4, boxReduceRow4);
    } else if (factor == 2) {
        intermediate = boxReduce(src, 2, boxReduceRow2);
    } else if (twoThirds(c) >= w && twoThirds(r) >= h) {
        // A 1000x750 source going to 600x450 is too large for factor 2 and passes through 666x500
        // here. Creating the plane first lets cv::resize write into it.
        intermediate.create(twoThirds(r), twoThirds(c), CV_8UC1);
        cv::resize(src, intermediate, intermediate.size(), 2.0 / 3.0, 2.0 / 3.0, cv::INTER_AREA);
    } else {
        intermediate = src;
    }
    finishAreaResize(intermediate, dst, w, h);
}

AreaResizePair::AreaResizePair(const cv::Mat& srcA, const cv::Mat& srcB, cv::Size dsize,
                               cv::Mat& dstA, cv::Mat& dstB)
    : src_{srcA, srcB}, dst_{&dstA, &dstB}, dsize_(dsize) {
    const int factor = areaReductionFactor(srcA.size(), dsize);
    // Sources whose step does not fit an int are left to resizeImage, where boxReduce packs them
    // band by band.
    const bool streamed = factor != 0 && dsize.area() > 0 && srcA.type() == CV_8UC1 &&
                          srcB.type() == CV_8UC1 && srcA.size() == srcB.size() &&
                          dsize.width < srcA.cols && dsize.height < srcA.rows &&
                          stepFitsInt(srcA) && stepFitsInt(srcB);
    if (streamed)
        reduction_ = std::make_unique<RowOpTwoImageBoxReduce>(nullptr, srcA, srcB, factor,
                                                              reduced_[0], reduced_[1]);
}

AreaResizePair::~AreaResizePair() = default;

void AreaResizePair::finish(unsigned plane) {
    if (reduction_ == nullptr) {
        // resizeImage takes the size by non-const reference, so each call gets its own copy and
        // two finish() calls at once do not share a writable dsize_.
        cv::Size dsize = dsize_;
        resizeImage(src_[plane], *dst_[plane], dsize, 0.0, 0.0, cv::INTER_AREA);
        return;
    }
    finishAreaResize(reduced_[plane], *dst_[plane], dsize_.width, dsize_.height);
    // A cv::Mat buffer is freed when its last header lets go, so the row operation's header is
    // released too. An output that took over the plane in finishAreaResize keeps it alive.
    reduced_[plane].release();
    (plane == 0 ? reduction_->dstA : reduction_->dstB).release();
}

void areaResizePair(const cv::Mat& srcA, const cv::Mat& srcB, cv::Size dsize, cv::Mat& dstA,
                    cv::Mat& dstB) {
    AreaResizePair resize(srcA, srcB, dsize, dstA, dstB);
    if (RowOperationBase* reduction = resize.reduction()) {
        RowPipeline pipeline;
        pipeline.append(*reduction);
        runPipeline(pipeline);
    }
    resize.finish(0);
    resize.finish(1);
}

}  // namespace duolux
