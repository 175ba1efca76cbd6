/*
 * Estimates the flash-to-ambient transform by carrying one matrix H up a pyramid, from the
 * smallest level to level 0. Each fit takes H as its prediction and writes its result back, and H
 * is rescaled between levels to the next level's pixels. The point list and inlier mask are reused
 * by the fits, so after the last one they describe level 0 and supply the returned inlier points.
 * Only the level 0 fit decides success.
 */
#include "registration/coarse_registration.h"

#include "registration/registration_pyramid.h"
#include "registration/transform_fit.h"
#include "registration/transform_utils.h"

namespace duolux {

namespace {

constexpr int kLevels = 4;
// Neighbouring levels differ by this factor, so a shift of 3 pixels on level 3 is one of 6 on
// level 2.
constexpr double kLevelStep = 2.0;

// Level 3 is the smallest: level 0 / 8 in both directions, truncated at every step.
bool everyLevelHoldsAPixel(cv::Size frame, double scale) {
    // At scale 4 a side of 31 gives 7, then 3, then 0 and fails, while 32 gives 8, 4 and 1. The
    // shortest accepted side is therefore 32 at scale 4, 16 at scale 2 and 8 otherwise.
    const int shift = scale == 4.0 ? 2 : scale == 2.0 ? 1 : 0;
    const int rows0 = frame.height >> shift, cols0 = frame.width >> shift;
    return ((rows0 >> 1) >> 2) > 0 && ((cols0 >> 1) >> 2) > 0;
}

// Level 0 at the working scale and levels 1 to 3, in bands of rows.
void buildPyramids(const cv::Mat& flashY, const cv::Mat& ambientY, double scale,
                   std::vector<cv::Mat>& flashPyramid, std::vector<cv::Mat>& ambientPyramid,
                   std::vector<cv::Mat>& levelLUTs) {
    // This must stay the same mapping from scale to shift as in everyLevelHoldsAPixel, or the size
    // check would no longer describe the levels built here.
    const int level0Shift = scale == 4.0 ? 2 : scale == 2.0 ? 1 : 0;
    buildRegistrationPyramidsInBands(flashY, ambientY, level0Shift, flashPyramid,
                                     ambientPyramid, levelLUTs);
}

}  // namespace

cv::Mat estimateCoarseTransform(const cv::Mat& flashY, const cv::Mat& ambientY, double scale,
                                std::vector<cv::Mat>& flashPyramid,
                                std::vector<cv::Mat>& ambientPyramid,
                                std::vector<cv::Point2f>& inlierPoints,
                                LevelFitReport* levelReports, std::vector<StageTime>* times) {
    StageClock clock(times);
    // Resetting before the checks drops levels left from an earlier call, so an early return
    // leaves four empty ones.
    flashPyramid.assign(kLevels, cv::Mat());
    ambientPyramid.assign(kLevels, cv::Mat());
    if (flashY.type() != CV_8UC1 || ambientY.type() != CV_8UC1 ||
        flashY.size() != ambientY.size() || !everyLevelHoldsAPixel(flashY.size(), scale))
        return cv::Mat();

    std::vector<cv::Mat> levelLUTs(kLevels);
    buildPyramids(flashY, ambientY, scale, flashPyramid, ambientPyramid, levelLUTs);
    clock.lap("registration pyramids");

    // One point list and mask shared by the four fits; a failed level passes H on unchanged.
    cv::Mat H = cv::Mat::eye(3, 3, CV_64F);
    std::vector<cv::Point2f> points;
    cv::Mat inlierMask;
    auto fit = [&](int level, FitModel model) {
        LevelFitReport* report = levelReports ? &levelReports[level] : nullptr;
        const int ok = fitTransformAtLevel(flashPyramid[level], ambientPyramid[level],
                                           levelLUTs[level], H, H, points, inlierMask, model,
                                           report);
        // The clone gives the report its own matrix; a plain copy would share its data with H,
        // which later fits write to.
        if (report) report->transform = H.clone();
        return ok;
    };
    fit(3, Translation);
    H = scaleTransform(H, kLevelStep);
    fit(2, Translation);
    H = scaleTransform(H, kLevelStep);
    // Level 1 is fitted on one worker while the others equalise level 0 and find its corners,
    // which need no prediction; level 0 then only matches them.
    LevelCorners level0;
    {
        LevelFitReport* report = levelReports ? &levelReports[1] : nullptr;
        // Its result is not tested, like those of levels 3 and 2. This call also has to finish
        // before level 0 is fitted, because it fills level0.
        fitTransformFindingNext(flashPyramid[1], ambientPyramid[1], levelLUTs[1], H, H, points,
                                inlierMask, Similarity, flashPyramid[0], levelLUTs[0], level0,
                                report);
        if (report) report->transform = H.clone();
    }
    H = scaleTransform(H, kLevelStep);
    LevelFitReport* report0 = levelReports ? &levelReports[0] : nullptr;
    const int ok = fitTransformFromCorners(flashPyramid[0], ambientPyramid[0], levelLUTs[0], H,
                                           H, points, inlierMask, Homography, level0, report0);
    if (report0) report0->transform = H.clone();
    level0 = LevelCorners();
    clock.lap("coarse fit");
    // The loop below reads the mask by point index, so a mask of another length counts as failure.
    // Returning before the clear keeps the caller's inlierPoints intact.
    if (!ok || inlierMask.rows != static_cast<int>(points.size())) return cv::Mat();

    inlierPoints.clear();
    inlierPoints.reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        if (inlierMask.at<uint8_t>(static_cast<int>(i), 0) != 0) inlierPoints.push_back(points[i]);
    // H is in level 0 pixels: at scale 4 a shift of 5 here is 20 pixels of the full frame.
    return H;
}

}  // namespace duolux
