// The registration driver: aligns the ambient frame onto the flash frame's pixel grid.
#pragma once

#include <opencv2/core.hpp>

#include "registration/warp.h"
#include "report/pair_report.h"

namespace duolux {

// The working scale of the coarse stage for a frame: 1 for a shorter side up to 300, 4 from
// 1200 on, 2 in between.
double workingScale(cv::Size frameSize);

// Whether a registration check result (the misaligned fraction of the frame) keeps the
// transform: up to 2 %, that value included.
bool misalignmentAcceptable(float misalignedFraction);

// The transform from flash to ambient pixel coordinates at full resolution (3 x 3 CV_64F), or
// an empty matrix when the frames cannot be registered: coarse fit, check, refinement. With
// `report`, what each step decided and its time are written into it.
cv::Mat estimatePairTransform(const cv::Mat& flashY, const cv::Mat& ambientY,
                              RegistrationReport* report = nullptr);

// Registers `ambientY` / `ambientVU` onto the flash frame and writes the rectangle of the
// flash grid that holds ambient image data into `validRect`; the warped planes `warpedY` /
// `warpedVU` have the sizes of the ambient planes, and only `validRect` and its chroma half
// are warped (the rest is left as it is: an output that already has the size and type, such
// as a view of the caller's output plane, is written in place). Returns 1 on success; 0 when
// the pair cannot be registered, or when what is left is too small to fuse, and then leaves
// the three outputs as they were, save that the pixels of an output written in place may have
// been warped (the check runs beside the warp). `flashVU` is not read. With `report`, the
// steps' decisions and times are written into it, on either path. `warpedRowsConsumer`, when
// given, adds operations behind the warp's rows (see warpPlanes); they run whenever the warp
// runs, whatever the check then decides.
int registerPair(const cv::Mat& flashY, const cv::Mat& flashVU, const cv::Mat& ambientY,
                 const cv::Mat& ambientVU, cv::Mat& warpedY, cv::Mat& warpedVU,
                 cv::Rect& validRect, RegistrationReport* report = nullptr,
                 const WarpedRowsConsumer* warpedRowsConsumer = nullptr);

}  // namespace duolux
