// What one pair call decided, for tools that explain a result. Plain data: every stage may
// fill its own part, and a stage given no report does no extra work.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace duolux {

// The way a pair took through the pipeline.
enum class FusionRoute {
    None,                // the call was rejected before the pipeline ran
    NoAlignedArea,       // a side below 8: nothing written
    RegistrationFailed,  // the contrast-equalised flash frame over the aligned area
    FlashOnlyDark,       // the ambient frame is too dark to fuse: the (equalised) flash frame
    Fused,
};

// How far registration got when it failed.
enum class RegistrationFailure {
    None,
    CoarseFit,  // no acceptable homography on pyramid level 0
    Check,      // the check found too much of the frame misaligned
    ValidRect,  // the rectangle with ambient data is too small to fuse
};

struct StageTime {
    const char* name;
    double milliseconds;
};

// Appends the time since the previous lap (or construction) under a name; without a list it
// reads no clock.
class StageClock {
public:
    explicit StageClock(std::vector<StageTime>* times) : times_(times) {
        if (times_) last_ = std::chrono::steady_clock::now();
    }
    void lap(const char* name) {
        if (!times_) return;
        const auto now = std::chrono::steady_clock::now();
        times_->push_back({name, std::chrono::duration<double, std::milli>(now - last_).count()});
        last_ = now;
    }
    void restart() {
        if (times_) last_ = std::chrono::steady_clock::now();
    }

private:
    std::vector<StageTime>* times_;
    std::chrono::steady_clock::time_point last_;
};

// One level of the coarse fit, in the coordinates of that registration pyramid level.
struct LevelFitReport {
    int model = -1;       // the FitModel of the level
    bool fitted = false;  // false: the level passed its input transform on
    cv::Size levelSize;
    std::vector<cv::Point2f> flashPoints;    // matched keypoints, in cell order
    std::vector<cv::Point2f> ambientPoints;  // where each was found in the ambient level
    std::vector<uint8_t> inliers;            // the fit's inlier flags (homography only)
    cv::Mat transform;                       // after the level (3 x 3 CV_64F)
};

struct RegistrationReport {
    double workingScale = 0.0;
    LevelFitReport levels[4];               // level 0 (finest) to 3
    cv::Mat coarseTransform;                // level-0 coordinates; empty when the fit failed
    std::vector<cv::Point2f> inlierPoints;  // level-0 flash points supporting it
    bool checked = false;
    float checkScore = 0.0f;   // misaligned fraction of the compared area
    float checkLimit = 0.0f;   // scores above it reject the transform
    cv::Mat refinedTransform;  // full resolution
    cv::Rect validRect;        // computed from the refined transform
    RegistrationFailure failure = RegistrationFailure::None;
    std::vector<StageTime> times;
};

struct PairReport {
    FusionRoute route = FusionRoute::None;
    float weightScale = 0.0f, ratioScale = 0.0f, finishAmount = 0.0f, fuseGain = 0.0f;
    cv::Rect aligned;  // the planes cut to whole blocks of 8
    RegistrationReport registration;
    // As warped, over the aligned area: the warp writes the valid rectangle and its chroma
    // half only, and the copies are black around them.
    cv::Mat warpedAmbientY, warpedAmbientVU;
    float ambientMean = 0.0f;                 // over the valid rectangle
    float equalizeMinMean = 0.0f, fuseMinMean = 0.0f;
    cv::Mat equalisedAmbientY, equalisedFlashY;  // over the valid rectangle; empty if not run
    int levelCount = 0;
    cv::Mat mismatchMap, regionMap;  // CV_8UC1 at the analysis size, as built (before inversion)
    cv::Mat level0Weights;           // the ambient weight of each level-0 luma detail, of 128
    cv::Rect resultRect;             // of the output planes, as the export hands it back
    std::vector<StageTime> times;    // every stage in order, registration's included
};

}  // namespace duolux
