/*
 * Decides for each connected area of a mask which frame it should be taken from. Contours of the
 * mask are filled with labels, the flash and ambient samples under each label are summed, and the
 * two means choose one value per label. That value is painted back over the labelled pixels, while
 * the rest keep kRegionUnmarked.
 */
#include "fusion/weight_map_regions.h"

#include <climits>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "memory/plane_allocator.h"

namespace duolux {

namespace {

constexpr double kStatScale = 100.0;
constexpr double kDarkFlashMean = 35.0;
constexpr double kAmbientLead = 20.0;

void paintRegionRow(const uint8_t* labels, const uint8_t* values, int n, uint8_t* out) {
    for (int x = 0; x < n; ++x)
        if (labels[x] != 0) out[x] = values[labels[x]];
}

}  // namespace

// Adds to `stats`, so rows accumulate over calls; the array needs an entry for every label up to
// the highest in the row.
void accumulateRegionRow(const uint8_t* labels, const float* flash, const float* ambient, int n,
                         RegionStats* stats) {
    for (int x = 0; x < n; ++x) {
        const uint8_t label = labels[x];
        if (label == 0) continue;
        // classifyRegions multiplies the means by kStatScale again, so both places must use the
        // same factor.
        stats[label].flashSum += static_cast<double>(flash[x]) / kStatScale;
        stats[label].ambientSum += static_cast<double>(ambient[x]) / kStatScale;
        ++stats[label].count;
    }
}

// Both tests are strict. Flash 30 with ambient 51 gives ambient (51 > 50, 30 < 35), but flash 36
// gives flash however bright the ambient mean is.
uint8_t regionValue(double flashMean, double ambientMean) {
    const bool ambientWins = ambientMean > flashMean + kAmbientLead && flashMean < kDarkFlashMean;
    return ambientWins ? kRegionAmbient : kRegionFlash;
}

void classifyRegions(const cv::Mat& mask, const cv::Mat& flash, const cv::Mat& ambient,
                     cv::Mat& regionMap) {
    cv::Mat result = planeInOwnMapping(mask.size(), CV_8UC1);
    result.setTo(cv::Scalar(kRegionUnmarked));
    if (mask.empty()) {
        regionMap = result;
        return;
    }
    cv::Mat binary;
    inOwnMapping(binary);
    mask.convertTo(binary, CV_8U);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(binary, contours, hierarchy, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE,
                     cv::Point(0, 0));

    cv::Mat labels = planeInOwnMapping(mask.size(), CV_8UC1);
    labels.setTo(cv::Scalar(0));
    // RETR_LIST also returns hole outlines, which get labels of their own; where fills overlap,
    // the later contour overwrites the earlier.
    for (size_t i = 0; i < contours.size(); ++i)
        cv::drawContours(labels, contours, static_cast<int>(i), cv::Scalar(double(i + 1)),
                         cv::FILLED, cv::LINE_8, cv::noArray(), INT_MAX, cv::Point(0, 0));

    // Labels never exceed 255, whatever the number of contours.
    const size_t labelCount = contours.size() < 255 ? contours.size() : 255;
    // Entry 0 stays unused so labels index directly. With 300 contours, numbers 255 to 300
    // saturate to label 255 and share one mean and one decision.
    std::vector<RegionStats> stats(labelCount + 1);
    for (int y = 0; y < labels.rows; ++y)
        accumulateRegionRow(labels.ptr<uint8_t>(y), flash.ptr<float>(y), ambient.ptr<float>(y),
                            labels.cols, stats.data());

    uint8_t values[256] = {};
    for (size_t l = 1; l <= labelCount; ++l) {
        double flashMean = 0.0, ambientMean = 0.0;
        // A label wholly painted over by later ones has no pixels, and the test avoids dividing by
        // zero.
        if (stats[l].count > 0) {
            flashMean = stats[l].flashSum / stats[l].count * kStatScale;
            ambientMean = stats[l].ambientSum / stats[l].count * kStatScale;
        }
        values[l] = regionValue(flashMean, ambientMean);
    }
    for (int y = 0; y < labels.rows; ++y)
        paintRegionRow(labels.ptr<uint8_t>(y), values, labels.cols, result.ptr<uint8_t>(y));
    regionMap = result;
}

}  // namespace duolux
