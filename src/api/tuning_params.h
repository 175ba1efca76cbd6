// The process-wide tuning parameters set by the tuning export and read by every pair call.
#pragma once

namespace duolux {

struct TuningParams {
    float weightScale = 1.0f;
    float ratioScale = 1.0f;
    float finishAmount = 0.2f;
    float fuseGain = 1.1f;
};

// A consistent copy of the current values, safe against a concurrent setTuningParams.
TuningParams currentTuningParams();
void setTuningParams(const TuningParams& params);

}  // namespace duolux
