// Measures how much of the frame a transform leaves visibly misaligned.
#pragma once

#include <atomic>
#include <chrono>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/row_pipeline.h"
#include "engine/row_units.h"

namespace duolux {

// The images of one check, all the size of the compared rectangle `rect` of the flash grid.
struct RegistrationCheckMaps {
    cv::Rect rect;      // the valid rectangle of the rescaled transform; empty when rejected
    cv::Mat hullMask;   // 255 inside and on the hull of the rescaled keypoints
    cv::Mat darkMask;   // 255 where either image is 5 or darker
    cv::Mat flags;      // 255 where the local correlation is below 0.75, exclusions applied
    cv::Mat clustered;  // `flags` after the 7 x 7 clustering: the pixels that count
};

// Fraction of the compared area flagged as misaligned, in [0, 1]. `flashImage` and
// `ambientImage` are CV_8UC1 of one size at `scale` times the resolution of `transform`
// (3 x 3 CV_64FC1, flash -> ambient) and of `inlierPoints` (flash positions the transform is
// known to fit). A transform that cannot be judged (not 3 x 3, not finite, singular, a
// compared area of zero) and images of different sizes give 1, a certain rejection.
float checkRegistration(const cv::Mat& flashImage, const cv::Mat& ambientImage, double scale,
                        const cv::Mat& transform, const std::vector<cv::Point2f>& inlierPoints);

// The steps of checkRegistration up to the clustered flag map. Returns false, with maps left
// empty, where checkRegistration rejects outright.
bool computeRegistrationCheckMaps(const cv::Mat& flashImage, const cv::Mat& ambientImage,
                                  double scale, const cv::Mat& transform,
                                  const std::vector<cv::Point2f>& inlierPoints,
                                  RegistrationCheckMaps& maps);

// The check in its steps, which computeRegistrationCheckMaps runs one after the other and
// StagedRegistrationCheck as units on the workers: prepare (rescaled transform and compared
// rectangle, the warped image and the masks allocated; false where the check rejects
// outright), the warp with the warped image's dark mask (whole, or as bands of rows, which give
// the same bytes), the flash image's hull and dark masks, the deviation of each image (0 flash,
// 1 warped, after the warp), the three local moments, and the flag maps (whole, or in bands).
struct CheckSteps {
    CheckSteps(const cv::Mat& flash, const cv::Mat& ambient, double scale_,
               const cv::Mat& transform_, const std::vector<cv::Point2f>* inliers,
               RegistrationCheckMaps* maps_)
        : flashImage(flash),
          ambientImage(ambient),
          scale(scale_),
          transform(transform_),
          inlierPoints(inliers),
          maps(maps_) {}

    cv::Mat flashImage, ambientImage;
    double scale;
    cv::Mat transform;
    const std::vector<cv::Point2f>* inlierPoints;
    RegistrationCheckMaps* maps;
    cv::Mat scaled;  // the transform at the check's resolution
    cv::Mat warped;  // the ambient image warped onto the flash grid, the ambient image's size
    cv::Mat flashCut, warpedCut, darkWarped;
    cv::Mat converted[2], smoothed[2];  // an image in floats, and smoothed (in bands)
    cv::Mat deviations[2];
    cv::Mat moments[3];  // local covariance, local deviations of the flash and the warped image

    bool prepare();
    void warpAmbient();
    // Band `band` of `bands` of the warped image's rows, and its part of the dark mask.
    void warpAmbientRows(int band, int bands);
    void flashMasks();
    void deviate(int image);
    // deviate in parts: the image in floats, its Gaussian in bands of rows, then its box mean
    // and the difference in bands of rows (each the same bytes as whole).
    void convertCut(int image);
    void smoothRows(int image, int band, int bands);
    void meanRows(int image, int band, int bands);
    void moment(int m);
    // The flag maps in bands of rows: the flags of a band (its dark mask completed), then,
    // once every band's flags are done, its clustered flags.
    void flagRows(int band, int bands);
    void clusterRows(int band, int bands);
    void release();  // the working images
    void finish();   // all flags, all clusters, release
};

// The fraction checkRegistration returns for maps that were computed.
float misalignedFraction(const RegistrationCheckMaps& maps);

// checkRegistration as operations for a run. The constructor prepares (on the calling
// thread: a few small matrices); then, each kind waiting for the one before: the warp in
// kCheckWarpBands bands of rows (on AArch64, where OpenCV's warp is not reproduced row by row,
// one unit warps it whole) beside the flash image in floats and its masks; the flash image's
// Gaussian in kCheckSmoothBands bands beside the warped image in floats; the warped image's
// Gaussian in bands beside the flash image's box mean in bands; the warped image's box mean in
// bands beside the flash image's local deviation; the other two moments; the flags and then
// the clustered flags in kCheckFinishBands bands of rows. The images must stay alive and unchanged until the run has
// returned; misalignedFraction() then gives checkRegistration's value.
constexpr int kCheckWarpBands = 4;
constexpr int kCheckSmoothBands = 4;
constexpr int kCheckFinishBands = 4;

class StagedRegistrationCheck {
public:
    StagedRegistrationCheck(const cv::Mat& flashImage, const cv::Mat& ambientImage, double scale,
                            const cv::Mat& transform,
                            const std::vector<cv::Point2f>& inlierPoints);
    StagedRegistrationCheck(const StagedRegistrationCheck&) = delete;
    StagedRegistrationCheck& operator=(const StagedRegistrationCheck&) = delete;

    RowPipeline& operations() { return operations_; }
    float misalignedFraction() const;
    double milliseconds() const { return milliseconds_; }  // from the first unit to the last

private:
    void started();

    RegistrationCheckMaps maps_;
    CheckSteps steps_;
    bool prepared_ = false;
    std::atomic<bool> started_{false};
    std::chrono::steady_clock::time_point start_;
    double milliseconds_ = 0.0;
    RowOpUnits first_, second_, third_, fourth_, moments_, flags_, clusters_, finish_;
    RowPipeline operations_;
};

// Keeps a flag (0 or 255) only where at least 16 of the 49 pixels of its 7 x 7 neighbourhood
// (mirrored at the borders) are flagged: the rounded 8-bit box mean is then above 80.
void clusterMisalignedFlags(cv::Mat& flags);

}  // namespace duolux
