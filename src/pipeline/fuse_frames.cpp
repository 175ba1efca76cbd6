#include "pipeline/fuse_frames.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "fusion/fuse_laplacian_pyramids.h"
#include "fusion/fusion_weights.h"
#include "fusion/pyramid.h"
#include "memory/plane_allocator.h"
#include "resize/resize_image.h"

namespace duolux {

namespace {

constexpr int kAnalysisColumns = 200;

}  // namespace

int fusionLevelCount(int smallerSide) {
    if (smallerSide <= 16) return 2;
    int n = 3;
    while ((int64_t(1) << (n + 2)) < smallerSide) ++n;
    return n;
}

// A frame more than 200 times wider than tall would give no analysis row; one row keeps the
// weight maps defined (they are then uniform).
int analysisRows(int rows, int cols) { return std::max(kAnalysisColumns * rows / cols, 1); }

bool fuseFrames(const cv::Mat& ambientY, const cv::Mat& ambientVU, const cv::Mat& flashY,
                const cv::Mat& flashVU, cv::Mat& outY, cv::Mat& outVU, float weightScale,
                float ratioScale, float fuseGain, PairReport* report) {
    if (!isFusableSize(ambientY.rows, ambientY.cols)) return false;
    StageClock clock(report ? &report->times : nullptr);
    const int n = fusionLevelCount(std::min(ambientY.rows, ambientY.cols));
    if (report) report->levelCount = n;
    Pyramid ambientYPyr, ambientVUPyr, flashYPyr, flashVUPyr;
    if (!buildImagePyramids(ambientY, ambientVU, flashY, flashVU, ambientYPyr, ambientVUPyr,
                            flashYPyr, flashVUPyr, n))
        return false;
    clock.lap("image pyramids");

    // The weight maps are computed on small copies of the two luma planes.
    cv::Size analysisSize(kAnalysisColumns, analysisRows(ambientYPyr[0].rows, ambientYPyr[0].cols));
    cv::Mat ambientSmall, flashSmall;
    areaResizePair(ambientYPyr[0], flashYPyr[0], analysisSize, ambientSmall, flashSmall);
    clock.lap("analysis resize");
    cv::Mat mismatchMap, regionMap;
    buildFusionWeights(flashSmall, ambientSmall, mismatchMap, regionMap);

    // Agreement is the inverted mismatch; both maps go to the size of pyramid level 1.
    mismatchMap.convertTo(mismatchMap, CV_8U, 1.0, 0.0);
    regionMap.convertTo(regionMap, CV_8U, 1.0, 0.0);
    if (report) {
        report->mismatchMap = mismatchMap.clone();
        report->regionMap = regionMap.clone();
    }
    cv::subtract(cv::Scalar(255.0), mismatchMap, mismatchMap);
    const cv::Size level1 = ambientYPyr[1].size();
    cv::resize(mismatchMap, inOwnMapping(mismatchMap), level1, 0.0, 0.0, cv::INTER_LINEAR);
    cv::resize(regionMap, inOwnMapping(regionMap), level1, 0.0, 0.0, cv::INTER_NEAREST);
    clock.lap("weight analysis");

    Pyramid agreementPyr, regionPyr;
    buildWeightPyramid(mismatchMap, agreementPyr, n - 1);
    buildWeightPyramid(regionMap, regionPyr, n - 1);
    // The coarsest level blends by the exposure tables alone.
    agreementPyr.back().setTo(cv::Scalar(255.0));
    clock.lap("weight pyramids");

    const bool fused = fuseLaplacianPyramids(ambientYPyr, ambientVUPyr, flashYPyr, flashVUPyr,
                                             agreementPyr, regionPyr, outY, outVU, weightScale,
                                             ratioScale, fuseGain,
                                             report ? &report->level0Weights : nullptr);
    clock.lap("pyramid blend");
    return fused;
}

}  // namespace duolux
