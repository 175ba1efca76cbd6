#include "fusion/fusion_weights.h"

#include <opencv2/imgproc.hpp>

#include "fusion/weight_map_mismatch.h"
#include "fusion/weight_map_ratio_edges.h"
#include "fusion/weight_map_refine.h"
#include "fusion/weight_map_regions.h"
#include "fusion/weight_map_smooth.h"
#include "memory/plane_allocator.h"

namespace duolux {

namespace {

// Mean mismatch over 3 x 3 that marks a pixel (the measure itself stops at 162.5).
constexpr double kMismatchThreshold = 112.5;

}  // namespace

void buildFusionWeights(const cv::Mat& flashSmall, const cv::Mat& ambientSmall,
                        cv::Mat& mismatchMap, cv::Mat& regionMap) {
    const cv::Size size = flashSmall.size();
    if (size.width < 2 || size.height < 2) {
        // Nothing to compare: no area is marked.
        mismatchMap = cv::Mat::zeros(size, CV_32FC1);
        regionMap = cv::Mat(size, CV_8UC1, cv::Scalar(kRegionUnmarked));
        return;
    }
    // Every plane of the analysis is mapped on its own (these run on a worker, whose heap
    // would keep them after the call).
    cv::Mat flash, ambient;
    inOwnMapping(flash), inOwnMapping(ambient);
    flashSmall.convertTo(flash, CV_32F, 1.0, 0);
    ambientSmall.convertTo(ambient, CV_32F, 1.0, 0);

    cv::Mat ratioMask, measure;
    ratioEdgeMask(flash, ambient, ratioMask);
    structureMismatch(flash, ambient, measure);
    cv::Mat meanMeasure = planeInOwnMapping(size, CV_32FC1);
    cv::blur(measure, meanMeasure, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_DEFAULT);
    measure.release();

    cv::Mat mismatch = planeInOwnMapping(size, CV_8UC1);
    cv::compare(meanMeasure, kMismatchThreshold, mismatch, cv::CMP_GT);
    meanMeasure.release();
    cv::bitwise_and(mismatch, ratioMask, mismatch);
    refineMismatchMask(mismatch);

    cv::Mat region;
    classifyRegions(mismatch, flash, ambient, region);
    smoothWeightMap(mismatch);
    smoothWeightMap(region);
    mismatchMap = mismatch;
    regionMap = region;
}

}  // namespace duolux
