#include "registration/registration_check.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "memory/plane_allocator.h"
#include "registration/check_kernels.h"
#include "registration/float_box_mean.h"
#include "registration/perspective_rows.h"
#include "registration/transform_utils.h"
#include "registration/valid_rect.h"

namespace duolux {

namespace {

constexpr int kDarkLevel = 5;
constexpr float kMinDeviation = 2.0f;
constexpr float kMinCorrelation = 0.75f;
constexpr double kClusterMean = 80.0;

bool isJudgeable(const cv::Mat& transform, double scale) {
    if (transform.rows != 3 || transform.cols != 3 || transform.type() != CV_64FC1) return false;
    if (!(scale > 0.0) || !std::isfinite(scale)) return false;
    return cv::checkRange(transform);
}

// The local normalised cross-correlation of the two cut images (1 where either is too flat to
// say), in steps: each image's deviation from its local mean (smoothed first), then the three
// local moments, then the map. The steps of one kind are independent of each other.
void localDeviation(const cv::Mat& image, cv::Mat& deviation) {
    // The float planes are mapped on their own, like the pipeline's other large planes, so
    // that they leave the process with the call.
    cv::Mat mean;
    inOwnMapping(deviation), inOwnMapping(mean);
    image.convertTo(deviation, CV_32F, 1.0, 0.0);
    cv::GaussianBlur(deviation, deviation, cv::Size(11, 11), 0, 0, cv::BORDER_REFLECT_101);
    boxMean5x5(deviation, mean);
    deviation = deviation - mean;
}

// Moment 0: the local covariance; 1 and 2: the local deviations of the flash and the warped
// image (square roots of their local variances).
void localMoment(const cv::Mat& devFlash, const cv::Mat& devWarped, int moment, cv::Mat& out) {
    cv::Mat product;
    inOwnMapping(product), inOwnMapping(out);
    const cv::Mat& a = moment == 2 ? devWarped : devFlash;
    const cv::Mat& b = moment == 1 ? devFlash : devWarped;
    cv::multiply(a, b, product);
    boxMean5x5(product, out);
    if (moment != 0) cv::sqrt(out, out);
}

// Rows `band` of `bands` of `rows`, in even shares.
cv::Range bandRange(int rows, int band, int bands) {
    return cv::Range(int(int64_t(rows) * band / bands), int(int64_t(rows) * (band + 1) / bands));
}

// Hull of the keypoints, rescaled to the check's resolution and placed in the cut images.
cv::Mat keypointHullMask(const std::vector<cv::Point2f>& inlierPoints, double scale,
                         const cv::Rect& rect) {
    std::vector<cv::Point> points;
    points.reserve(inlierPoints.size());
    for (const cv::Point2f& p : inlierPoints) {
        // The product in double, rounded to single precision, then to the nearest integer.
        const float sx = static_cast<float>(scale * p.x);
        const float sy = static_cast<float>(scale * p.y);
        points.emplace_back(static_cast<int>(std::lrint(sx)) - rect.x,
                            static_cast<int>(std::lrint(sy)) - rect.y);
    }
    cv::Mat mask;
    inOwnMapping(mask).create(rect.size(), CV_8UC1);
    mask.setTo(cv::Scalar(0));
    if (points.empty()) return mask;
    std::vector<cv::Point> hull;
    cv::convexHull(points, hull, false, true);
    const std::vector<std::vector<cv::Point>> contours = {hull};
    cv::drawContours(mask, contours, -1, cv::Scalar(255), -1, cv::LINE_8);
    return mask;
}

}  // namespace

void clusterMisalignedFlags(cv::Mat& flags) {
    cv::blur(flags, flags, cv::Size(7, 7), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    cv::compare(flags, static_cast<double>(kClusterMean), flags, cv::CMP_GT);
}

bool CheckSteps::prepare() {
    *maps = RegistrationCheckMaps();
    if (flashImage.empty() || flashImage.size() != ambientImage.size() ||
        flashImage.type() != CV_8UC1 || ambientImage.type() != CV_8UC1)
        return false;
    if (!isJudgeable(transform, scale)) return false;
    const cv::Mat Hs = scaleTransform(transform, scale);
    cv::Mat inverse;
    if (cv::invert(Hs, inverse, cv::DECOMP_LU) == 0) return false;
    // The warped image has the ambient image's size, so the rectangle is known before it.
    const cv::Rect rect = computeValidRect(Hs, ambientImage.size());
    if (rect.area() <= 0) return false;
    scaled = Hs;
    flashCut = flashImage(rect);
    maps->rect = rect;
    // The masks in mappings of their own as well (the comparisons as the expressions
    // `a <= k`, `a < k` would make them).
    for (cv::Mat* m : {&maps->darkMask, &maps->flags, &maps->clustered, &darkWarped, &warped})
        inOwnMapping(*m);
    warped.create(ambientImage.size(), CV_8UC1);
    warpedCut = warped(rect);
    darkWarped.create(rect.size(), CV_8UC1);
    maps->flags.create(rect.size(), CV_8UC1);
    maps->clustered.create(rect.size(), CV_8UC1);
    return true;
}

void CheckSteps::warpAmbient() {
    cv::warpPerspective(ambientImage, warped, scaled, ambientImage.size(),
                        cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                        cv::Scalar(0));
    cv::compare(warpedCut, static_cast<double>(kDarkLevel), darkWarped, cv::CMP_LE);
}

void CheckSteps::warpAmbientRows(int band, int bands) {
    if (!kPerspectiveRowsAsOpenCV) {
        if (band == 0) warpAmbient();
        return;
    }
    const int y0 = int(int64_t(warped.rows) * band / bands);
    const int y1 = int(int64_t(warped.rows) * (band + 1) / bands);
    warpPerspectiveRows(ambientImage, warped, scaled, y0, y1);
    // The band's rows of the compared rectangle.
    const cv::Rect& rect = maps->rect;
    const int top = std::max(y0, rect.y), bottom = std::min(y1, rect.y + rect.height);
    if (bottom <= top) return;
    cv::Mat dark = darkWarped.rowRange(top - rect.y, bottom - rect.y);
    cv::compare(warpedCut.rowRange(top - rect.y, bottom - rect.y),
                static_cast<double>(kDarkLevel), dark, cv::CMP_LE);
}

void CheckSteps::flashMasks() {
    maps->hullMask = keypointHullMask(*inlierPoints, scale, maps->rect);
    cv::compare(flashCut, static_cast<double>(kDarkLevel), maps->darkMask, cv::CMP_LE);
}

void CheckSteps::deviate(int image) {
    localDeviation(image == 0 ? flashCut : warpedCut, deviations[image]);
}

void CheckSteps::convertCut(int image) {
    for (cv::Mat* m : {&converted[image], &smoothed[image], &deviations[image]}) inOwnMapping(*m);
    (image == 0 ? flashCut : warpedCut).convertTo(converted[image], CV_32F, 1.0, 0.0);
    smoothed[image].create(converted[image].size(), CV_32F);
    deviations[image].create(converted[image].size(), CV_32F);
}

// The Gaussian of a band reads the converted rows around it; each output pixel is the same
// sum of the same products wherever its band starts.
void CheckSteps::smoothRows(int image, int band, int bands) {
    const cv::Range rows = bandRange(converted[image].rows, band, bands);
    if (rows.empty()) return;
    cv::Mat out = smoothed[image].rowRange(rows);
    cv::GaussianBlur(converted[image].rowRange(rows), out, cv::Size(11, 11), 0, 0,
                     cv::BORDER_REFLECT_101);
}

// The box mean of a band reads the smoothed rows around it. The float box mean keeps
// running sums in double precision down the columns, so a band that starts its sums afresh
// gives the same bytes only where those sums are exact, and here they are: a smoothed pixel is
// 0 (every pixel of its window 0) or, all Gaussian weights being positive, at least the
// product of the smallest row and column weights, above 2^-14, so it is a multiple of 2^-37;
// 25 of them add up to less than 2^13, and every partial sum and difference of such multiples
// below 2^13 needs at most 50 bits. The difference with the smoothed image goes to the band's
// rows of the deviation.
void CheckSteps::meanRows(int image, int band, int bands) {
    const cv::Range rows = bandRange(smoothed[image].rows, band, bands);
    if (rows.empty()) return;
    cv::Mat out = deviations[image].rowRange(rows);  // the mean, then the difference
    boxMean5x5(smoothed[image].rowRange(rows), out);
    cv::subtract(smoothed[image].rowRange(rows), out, out);
}

void CheckSteps::moment(int m) { localMoment(deviations[0], deviations[1], m, moments[m]); }

// One pass per row for what the steps `dark |= darkWarped`, `flags = J < 0.75` with the local
// correlation J (1 where either deviation is below 2, else C / (SF SA) in single precision),
// `flags.setTo(0, hull)` and `flags.setTo(0, dark)` give.
void CheckSteps::flagRows(int band, int bands) {
    const cv::Range rows = bandRange(maps->rect.height, band, bands);
    const int width = maps->rect.width;
    for (int y = rows.start; y < rows.end; ++y)
        correlationFlagsRow(moments[0].ptr<float>(y), moments[1].ptr<float>(y),
                            moments[2].ptr<float>(y), maps->hullMask.ptr(y), darkWarped.ptr(y),
                            maps->darkMask.ptr(y), maps->flags.ptr(y), width, kMinDeviation,
                            kMinCorrelation);
}

// clusterMisalignedFlags for the band's rows: the box mean of a band reads the flags of the
// rows around it, and its integer sums do not depend on where the band starts.
void CheckSteps::clusterRows(int band, int bands) {
    const cv::Range rows = bandRange(maps->rect.height, band, bands);
    if (rows.empty()) return;
    cv::Mat out = maps->clustered.rowRange(rows);
    cv::blur(maps->flags.rowRange(rows), out, cv::Size(7, 7), cv::Point(-1, -1),
             cv::BORDER_REFLECT_101);
    cv::compare(out, static_cast<double>(kClusterMean), out, cv::CMP_GT);
}

void CheckSteps::release() {
    darkWarped.release();
    for (cv::Mat& m : converted) m.release();
    for (cv::Mat& m : smoothed) m.release();
    for (cv::Mat& m : deviations) m.release();
    for (cv::Mat& m : moments) m.release();
}

void CheckSteps::finish() {
    flagRows(0, 1);
    clusterRows(0, 1);
    release();
}

bool computeRegistrationCheckMaps(const cv::Mat& flashImage, const cv::Mat& ambientImage,
                                  double scale, const cv::Mat& transform,
                                  const std::vector<cv::Point2f>& inlierPoints,
                                  RegistrationCheckMaps& maps) {
    CheckSteps steps(flashImage, ambientImage, scale, transform, &inlierPoints, &maps);
    if (!steps.prepare()) {
        maps = RegistrationCheckMaps();
        return false;
    }
    steps.warpAmbient();
    steps.flashMasks();
    for (int image = 0; image < 2; ++image) steps.deviate(image);
    for (int m = 0; m < 3; ++m) steps.moment(m);
    steps.finish();
    return true;
}

float misalignedFraction(const RegistrationCheckMaps& maps) {
    return static_cast<float>(cv::countNonZero(maps.clustered)) /
           static_cast<float>(maps.rect.height * maps.rect.width);
}

float checkRegistration(const cv::Mat& flashImage, const cv::Mat& ambientImage, double scale,
                        const cv::Mat& transform, const std::vector<cv::Point2f>& inlierPoints) {
    RegistrationCheckMaps maps;
    if (!computeRegistrationCheckMaps(flashImage, ambientImage, scale, transform, inlierPoints,
                                      maps))
        return 1.0f;
    return misalignedFraction(maps);
}

StagedRegistrationCheck::StagedRegistrationCheck(const cv::Mat& flashImage,
                                                 const cv::Mat& ambientImage, double scale,
                                                 const cv::Mat& transform,
                                                 const std::vector<cv::Point2f>& inlierPoints)
    : steps_(flashImage, ambientImage, scale, transform, &inlierPoints, &maps_),
      first_(nullptr, kCheckWarpBands + 2,
             [this](unsigned unit) {
                 started();
                 if (!prepared_) return;
                 // The warp's bands, the flash image in floats and its masks beside them.
                 if (unit < unsigned(kCheckWarpBands))
                     steps_.warpAmbientRows(int(unit), kCheckWarpBands);
                 else if (unit == unsigned(kCheckWarpBands))
                     steps_.convertCut(0);
                 else
                     steps_.flashMasks();
             }),
      second_(&first_, kCheckSmoothBands + 1,
              [this](unsigned unit) {
                  if (!prepared_) return;
                  if (unit < unsigned(kCheckSmoothBands))
                      steps_.smoothRows(0, int(unit), kCheckSmoothBands);
                  else
                      steps_.convertCut(1);
              }),
      third_(&second_, 2 * kCheckSmoothBands,
             [this](unsigned unit) {
                 if (!prepared_) return;
                 const int band = int(unit) % kCheckSmoothBands;
                 if (unit < unsigned(kCheckSmoothBands)) {
                     steps_.smoothRows(1, band, kCheckSmoothBands);
                 } else {
                     steps_.meanRows(0, band, kCheckSmoothBands);
                     // Nothing of this kind reads the flash image in floats any more.
                     if (band == 0) steps_.converted[0].release();
                 }
             }),
      fourth_(&third_, kCheckSmoothBands + 1,
              [this](unsigned unit) {
                  if (!prepared_) return;
                  // The warped image's deviation, and the flash image's local deviation, which
                  // needs nothing else.
                  if (unit < unsigned(kCheckSmoothBands)) {
                      steps_.meanRows(1, int(unit), kCheckSmoothBands);
                      if (unit == 0) steps_.converted[1].release();
                  } else {
                      steps_.smoothed[0].release();
                      steps_.moment(1);
                  }
              }),
      moments_(&fourth_, 2,
               [this](unsigned unit) {
                   if (!prepared_) return;
                   if (unit == 0) steps_.smoothed[1].release();
                   steps_.moment(unit == 0 ? 0 : 2);
               }),
      flags_(&moments_, kCheckFinishBands,
             [this](unsigned band) {
                 if (prepared_) steps_.flagRows(int(band), kCheckFinishBands);
             }),
      clusters_(&flags_, kCheckFinishBands,
                [this](unsigned band) {
                    if (prepared_) steps_.clusterRows(int(band), kCheckFinishBands);
                }),
      finish_(&clusters_, 1, [this](unsigned) {
          if (prepared_) steps_.release();
          milliseconds_ =
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
                  .count();
      }) {
    prepared_ = steps_.prepare();
    operations_.append(first_);
    operations_.append(second_);
    operations_.append(third_);
    operations_.append(fourth_);
    operations_.append(moments_);
    operations_.append(flags_);
    operations_.append(clusters_);
    operations_.append(finish_);
}

void StagedRegistrationCheck::started() {
    if (!started_.exchange(true, std::memory_order_acq_rel))
        start_ = std::chrono::steady_clock::now();
}

float StagedRegistrationCheck::misalignedFraction() const {
    return prepared_ ? duolux::misalignedFraction(maps_) : 1.0f;
}

}  // namespace duolux
