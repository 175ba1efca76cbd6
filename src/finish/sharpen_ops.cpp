/*
 * Sharpens a luma plane by subtracting its smoothed Laplacian, split into two row operations that
 * can run at the same time. The first writes Laplacian rows into a ring of rows; the second reads
 * five of them, smooths them vertically into a scratch row, then smooths that horizontally and
 * subtracts it in one pass. The taps start at zero, which subtracts nothing, until
 * fillSharpenKernel sets them.
 */
#include "finish/sharpen_ops.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "engine/borders.h"
#include "finish/sharpen_kernels.h"
#include "memory/plane_allocator.h"

namespace duolux {

RowOpLaplacian::RowOpLaplacian(RowOperationBase* producer_, const cv::Mat& src_,
                               cv::Mat& laplacian)
    : RowOperationBase(producer_, static_cast<unsigned>(src_.rows), kFinishRowsInFlight, 1),
      src(src_),
      ringMask(kLaplacianRingRows - 1) {
    inOwnMapping(laplacian).create(std::min(src_.rows, static_cast<int>(kLaplacianRingRows)), src_.cols,
                                   CV_16SC1);
    // Shares the buffer rather than copying it; a smoothing operation given `laplacian` before the
    // create above would not see these rows.
    laplacianRing = laplacian;
}

void RowOpLaplacian::processRow(unsigned row) {
    const int n = static_cast<int>(totalRows);
    const int r = static_cast<int>(row);
    laplacian3x3Row(src.ptr<uint8_t>(mirrorIndex(r - 1, n)), src.ptr<uint8_t>(r),
                    src.ptr<uint8_t>(mirrorIndex(r + 1, n)), src.cols,
                    laplacianRing.ptr<int16_t>(static_cast<int>(ringSlot(row, ringMask + 1))));
}

RowOpGaussian5x5AndSubtract::RowOpGaussian5x5AndSubtract(RowOpLaplacian* producer_, cv::Mat& dst_,
                                                         const cv::Mat& laplacian)
    : RowOperationBase(producer_, static_cast<unsigned>(dst_.rows), kFinishRowsInFlight, 2),
      src(dst_),
      laplacianRing(laplacian),
      dst(dst_),
      kernelQ15(1, kSharpenTaps, CV_16SC1, cv::Scalar(0)),
      verticalScratch(planeInOwnMapping(
          cv::Size(std::max(dst_.cols, 1), static_cast<int>(kWorkerSlots)), CV_16SC1)),
      ringMask(kLaplacianRingRows - 1) {}

void RowOpGaussian5x5AndSubtract::processRow(unsigned row) {
    const int n = static_cast<int>(totalRows);
    const int r = static_cast<int>(row);
    const int16_t* rows[kSharpenTaps];
    for (int i = 0; i < kSharpenTaps; ++i) {
        // Row 0 takes Laplacian rows 2, 1, 0, 1, 2; in a tall plane row 130 takes rows 128 to 132,
        // held in ring slots 0 to 4.
        const unsigned source = static_cast<unsigned>(mirrorIndex(r - 2 + i, n));
        rows[i] = laplacianRing.ptr<int16_t>(static_cast<int>(ringSlot(source, ringMask + 1)));
    }
    // Rows run on several workers at once, so each smooths into the scratch row of its own slot.
    const int slot = static_cast<int>(workerSlot());
    int16_t* vertical = verticalScratch.ptr<int16_t>(slot);
    const int16_t* taps = kernelQ15.ptr<int16_t>();
    gaussianVerticalRow(rows, taps, dst.cols, vertical);
    gaussianHorizontalSubtractRow(vertical, taps, src.ptr<uint8_t>(r), dst.cols, dst.ptr<uint8_t>(r));
}

namespace {

// From a strength of about 705 on every tap saturates at 32767. Beyond 2^31 the rounding of
// the conversion is undefined and differs between processors (infinity included), so larger
// strengths are taken as this one, which gives the same saturated taps.
constexpr double kMaxSharpenStrength = 1.0e6;

}  // namespace

void fillSharpenKernel(float strength, cv::Mat& kernelQ15) {
    const double weight = std::min(static_cast<double>(strength), kMaxSharpenStrength);
    cv::Mat gauss = cv::getGaussianKernel(kSharpenTaps, 0.9, CV_64F);
    // Both passes use these taps, so a root in each gives the full strength: at 4 the taps double
    // and the two passes together scale by 4.
    gauss.convertTo(gauss, CV_64F, std::sqrt(weight));
    gauss.reshape(1, 1).convertTo(kernelQ15, CV_16S, 32767.0, 0.0);
}

}  // namespace duolux
