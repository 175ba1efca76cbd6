#include "fusion/fusion_weights.h"

#include <opencv2/imgproc.hpp>

#include "fusion/weight_map_mismatch.h"
#include "fusion/weight_map_ratio_edges.h"
#include "fusion/weight_map_refine.h"
#include "fusion/weight_map_regions.h"
#include "fusion/weight_map_smooth.h"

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
    cv::Mat flash, ambient;
    flashSmall.convertTo(flash, CV_32F, 1.0, 0);
    ambientSmall.convertTo(ambient, CV_32F, 1.0, 0);

    cv::Mat ratioMask, measure;
    ratioEdgeMask(flash, ambient, ratioMask);
    structureMismatch(flash, ambient, measure);
    cv::blur(measure, measure, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_DEFAULT);

    cv::Mat mismatch = measure > kMismatchThreshold;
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
