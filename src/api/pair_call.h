// The pair call below the exported boundary: what the export does, with an optional report.
#pragma once

#include "report/pair_report.h"

namespace duolux {

// Checks the arguments as the export does (the first failing check is logged, then 0 is
// returned and nothing is written), wraps the caller's planes, runs the pipeline with the
// current tuning values and hands back the result rectangle. With `report`, the route and
// every stage's decisions are written into it as well (it is cleared first); the output bytes
// are the same.
int fusePair(const unsigned char* ambientY, const unsigned char* ambientVU,
             const unsigned char* flashY, const unsigned char* flashVU, unsigned width,
             unsigned height, unsigned strideY, unsigned strideVU, unsigned char* outY,
             unsigned char* outVU, unsigned outStrideY, unsigned outStrideVU, unsigned& roiX,
             unsigned& roiY, unsigned& roiWidth, unsigned& roiHeight, PairReport* report = nullptr);

}  // namespace duolux
