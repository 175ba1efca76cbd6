#include "registration/register_pair.h"

#include <algorithm>
#include <vector>

#include "registration/coarse_registration.h"
#include "registration/refine.h"
#include "registration/registration_check.h"
#include "registration/valid_rect.h"
#include "registration/warp.h"
#include "report/pair_report.h"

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

namespace {

// What the coarse stage hands to the check and the refinement.
struct CoarseFit {
    double scale = 0.0;
    std::vector<cv::Mat> flashPyramid, ambientPyramid;
    std::vector<cv::Point2f> inlierPoints;
    cv::Mat transform;  // empty when no acceptable homography was found
};

CoarseFit fitCoarse(const cv::Mat& flashY, const cv::Mat& ambientY, RegistrationReport* report) {
    CoarseFit fit;
    fit.scale = workingScale(flashY.size());
    fit.transform = estimateCoarseTransform(
        flashY, ambientY, fit.scale, fit.flashPyramid, fit.ambientPyramid, fit.inlierPoints,
        report ? report->levels : nullptr, report ? &report->times : nullptr);
    if (report) {
        report->workingScale = fit.scale;
        report->checkLimit = kMaxMisalignedFraction;
        report->coarseTransform = fit.transform.clone();
        report->inlierPoints = fit.inlierPoints;
        if (fit.transform.empty()) report->failure = RegistrationFailure::CoarseFit;
    }
    return fit;
}

// The misaligned fraction of the coarse fit; false when it rejects the transform.
bool passesCheck(const CoarseFit& fit, RegistrationReport* report) {
    StageClock clock(report ? &report->times : nullptr);
    const float misaligned = checkRegistration(fit.flashPyramid[1], fit.ambientPyramid[1],
                                               kCheckScale, fit.transform, fit.inlierPoints);
    clock.lap("check");
    const bool passed = misalignmentAcceptable(misaligned);
    if (report) {
        report->checked = true;
        report->checkScore = misaligned;
        if (!passed) report->failure = RegistrationFailure::Check;
    }
    return passed;
}

cv::Mat refined(const cv::Mat& flashY, const cv::Mat& ambientY, const CoarseFit& fit,
                RegistrationReport* report) {
    StageClock clock(report ? &report->times : nullptr);
    cv::Mat transform;
    refineTransform(flashY, ambientY, fit.scale, fit.transform, fit.inlierPoints, transform);
    clock.lap("refine");
    return transform;
}

}  // namespace

cv::Mat estimatePairTransform(const cv::Mat& flashY, const cv::Mat& ambientY,
                              RegistrationReport* report) {
    const CoarseFit fit = fitCoarse(flashY, ambientY, report);
    if (fit.transform.empty() || !passesCheck(fit, report)) return cv::Mat();
    const cv::Mat transform = refined(flashY, ambientY, fit, report);
    if (report) report->refinedTransform = transform.clone();
    return transform;
}

// The refinement needs nothing from the check, so it runs first, and the check's steps run on
// the workers beside the warp's rows: a rejected transform only discards the warp.
int registerPair(const cv::Mat& flashY, const cv::Mat& /*flashVU*/, const cv::Mat& ambientY,
                 const cv::Mat& ambientVU, cv::Mat& warpedY, cv::Mat& warpedVU,
                 cv::Rect& validRect, RegistrationReport* report,
                 const WarpedRowsConsumer* warpedRowsConsumer) {
    CoarseFit fit = fitCoarse(flashY, ambientY, report);
    if (fit.transform.empty()) return 0;
    const cv::Mat transform = refined(flashY, ambientY, fit, report);

    // The rectangle decides whether the warp is worth doing: one too small to fuse is a
    // registration failure, and then nothing is warped. A failed check is the failure
    // reported first, as when the steps run one after the other.
    StageClock clock(report ? &report->times : nullptr);
    const cv::Rect rect = computeValidRect(transform, ambientY.size());
    clock.lap("valid rectangle");
    if (!isValidRectUsable(rect, ambientY.size())) {
        if (report && passesCheck(fit, report)) {
            report->refinedTransform = transform.clone();
            report->validRect = rect;
            report->failure = RegistrationFailure::ValidRect;
        }
        return 0;
    }

    cv::Mat transform32;
    transform.convertTo(transform32, CV_32F, 1.0, 0.0);
    cv::Mat outY = warpedY, outVU = warpedVU;  // handed over only when the check passes
    // Only level 1 is read from here on: the other levels go before the warp maps its planes.
    for (size_t level = 0; level < fit.flashPyramid.size(); ++level)
        if (level != 1) fit.flashPyramid[level].release(), fit.ambientPyramid[level].release();
    StagedRegistrationCheck check(fit.flashPyramid[1], fit.ambientPyramid[1], kCheckScale,
                                  fit.transform, fit.inlierPoints);
    warpPlanes(ambientY, ambientVU, outY, outVU, transform32, rect, &check.operations(),
               warpedRowsConsumer);
    clock.lap("warp");  // with the check's steps beside the warp's rows
    const float misaligned = check.misalignedFraction();
    const bool passed = misalignmentAcceptable(misaligned);
    if (report) {
        report->times.push_back({"check", check.milliseconds()});
        report->checked = true;
        report->checkScore = misaligned;
        if (!passed) report->failure = RegistrationFailure::Check;
    }
    if (!passed) return 0;
    if (report) {
        report->refinedTransform = transform.clone();
        report->validRect = rect;
    }
    warpedY = outY;
    warpedVU = outVU;
    validRect = rect;
    return 1;
}

}  // namespace duolux
