/*
 * Turns a pair of brightness planes into two weight maps by finding where the frames disagree.
 * Each copy is first converted to float. The ratio mask and the structure marks are then computed
 * from both planes independently of each other, and fusionWeightMaps combines them, labels the
 * marked regions and smooths both results. No state is kept between calls, so the order is set
 * only by which plane feeds which step.
 */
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

bool fusionWeightsComparable(cv::Size size) { return size.width >= 2 && size.height >= 2; }

// Every plane of the analysis is mapped on its own (these run on workers, whose heaps would
// keep them after the call).
void analysisPlane(const cv::Mat& copy, cv::Mat& plane) {
    inOwnMapping(plane);
    copy.convertTo(plane, CV_32F, 1.0, 0);
}

void fusionRatioMask(const cv::Mat& flash, const cv::Mat& ambient, cv::Mat& ratioMask) {
    ratioEdgeMask(flash, ambient, ratioMask);
}

void fusionStructureMarks(const cv::Mat& flash, const cv::Mat& ambient, cv::Mat& marks) {
    cv::Mat measure;
    structureMismatch(flash, ambient, measure);
    cv::Mat meanMeasure = planeInOwnMapping(flash.size(), CV_32FC1);
    cv::blur(measure, meanMeasure, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_DEFAULT);
    // The float measure is given up before the next plane is mapped, so the two need not be held
    // together.
    measure.release();
    cv::Mat mismatch = planeInOwnMapping(flash.size(), CV_8UC1);
    // The test is strict: a mean of exactly 112.5 stays unmarked.
    cv::compare(meanMeasure, kMismatchThreshold, mismatch, cv::CMP_GT);
    marks = mismatch;
}

void fusionWeightMaps(const cv::Mat& flash, const cv::Mat& ambient, const cv::Mat& ratioMask,
                      const cv::Mat& structureMarks, cv::Mat& mismatchMap, cv::Mat& regionMap) {
    const cv::Size size = flash.size();
    if (!fusionWeightsComparable(size)) {
        // Nothing to compare: no area is marked.
        mismatchMap = cv::Mat::zeros(size, CV_32FC1);
        regionMap = cv::Mat(size, CV_8UC1, cv::Scalar(kRegionUnmarked));
        return;
    }
    cv::Mat mismatch = planeInOwnMapping(size, CV_8UC1);
    cv::bitwise_and(structureMarks, ratioMask, mismatch);
    refineMismatchMask(mismatch);

    cv::Mat region;
    // Must come before the smoothing: it reads the marks as a hard mask, which smoothWeightMap
    // then changes in place.
    classifyRegions(mismatch, flash, ambient, region);
    smoothWeightMap(mismatch);
    smoothWeightMap(region);
    mismatchMap = mismatch;
    regionMap = region;
}

void buildFusionWeights(const cv::Mat& flashSmall, const cv::Mat& ambientSmall,
                        cv::Mat& mismatchMap, cv::Mat& regionMap) {
    cv::Mat flash, ambient, ratioMask, marks;
    analysisPlane(flashSmall, flash);
    analysisPlane(ambientSmall, ambient);
    // Smaller planes leave both masks empty, which fusionWeightMaps accepts because it returns
    // before reading them.
    if (fusionWeightsComparable(flash.size())) {
        fusionRatioMask(flash, ambient, ratioMask);
        fusionStructureMarks(flash, ambient, marks);
    }
    fusionWeightMaps(flash, ambient, ratioMask, marks, mismatchMap, regionMap);
}

}  // namespace duolux
