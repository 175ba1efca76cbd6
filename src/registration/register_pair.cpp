#include "registration/register_pair.h"

#include <algorithm>
#include <vector>

#include "registration/coarse_registration.h"
#include "registration/refine.h"
#include "registration/registration_check.h"
#include "registration/valid_rect.h"
#include "registration/warp.h"

namespace duolux {

namespace {

constexpr float kMaxMisalignedFraction = 0.02f;
constexpr double kCheckScale = 0.5;  // the check compares pyramid level 1

}  // namespace

double workingScale(cv::Size frameSize) {
    const int shorter = std::min(frameSize.width, frameSize.height);
    if (shorter <= 300) return 1.0;
    return shorter >= 1200 ? 4.0 : 2.0;
}

bool misalignmentAcceptable(float misalignedFraction) {
    return !(misalignedFraction > kMaxMisalignedFraction);
}

cv::Mat estimatePairTransform(const cv::Mat& flashY, const cv::Mat& ambientY,
                              RegistrationReport* report) {
    StageClock clock(report ? &report->times : nullptr);
    const double scale = workingScale(flashY.size());
    std::vector<cv::Mat> flashPyramid, ambientPyramid;
    std::vector<cv::Point2f> inlierPoints;
    cv::Mat transform = estimateCoarseTransform(flashY, ambientY, scale, flashPyramid,
                                                ambientPyramid, inlierPoints,
                                                report ? report->levels : nullptr,
                                                report ? &report->times : nullptr);
    clock.restart();  // the coarse stage timed its own steps
    if (report) {
        report->workingScale = scale;
        report->checkLimit = kMaxMisalignedFraction;
        report->coarseTransform = transform.clone();
        report->inlierPoints = inlierPoints;
        if (transform.empty()) report->failure = RegistrationFailure::CoarseFit;
    }
    if (transform.empty()) return transform;
    const float misaligned = checkRegistration(flashPyramid[1], ambientPyramid[1], kCheckScale,
                                               transform, inlierPoints);
    clock.lap("check");
    if (report) {
        report->checked = true;
        report->checkScore = misaligned;
        if (!misalignmentAcceptable(misaligned)) report->failure = RegistrationFailure::Check;
    }
    if (!misalignmentAcceptable(misaligned)) return cv::Mat();
    refineTransform(flashY, ambientY, scale, transform, inlierPoints, transform);
    clock.lap("refine");
    if (report) report->refinedTransform = transform.clone();
    return transform;
}

int registerPair(const cv::Mat& flashY, const cv::Mat& /*flashVU*/, const cv::Mat& ambientY,
                 const cv::Mat& ambientVU, cv::Mat& warpedY, cv::Mat& warpedVU,
                 cv::Rect& validRect, RegistrationReport* report) {
    const cv::Mat transform = estimatePairTransform(flashY, ambientY, report);
    if (transform.empty()) return 0;

    // The rectangle decides whether the warp is worth doing: one too small to fuse is a
    // registration failure, and then no output is written.
    StageClock clock(report ? &report->times : nullptr);
    const cv::Rect rect = computeValidRect(transform, ambientY.size());
    clock.lap("valid rectangle");
    if (report) report->validRect = rect;
    if (!isValidRectUsable(rect, ambientY.size())) {
        if (report) report->failure = RegistrationFailure::ValidRect;
        return 0;
    }

    cv::Mat transform32;
    transform.convertTo(transform32, CV_32F, 1.0, 0.0);
    warpPlanes(ambientY, ambientVU, warpedY, warpedVU, transform32, rect);
    clock.lap("warp");
    validRect = rect;
    return 1;
}

}  // namespace duolux
