#include "api/tuning_params.h"

#include <mutex>

namespace duolux {

namespace {

// Constant-initialised, so the defaults hold from load on, before any constructor runs.
TuningParams gTuningParams;
std::mutex gTuningLock;

}  // namespace

TuningParams currentTuningParams() {
    std::lock_guard<std::mutex> lock(gTuningLock);
    return gTuningParams;
}

void setTuningParams(const TuningParams& params) {
    std::lock_guard<std::mutex> lock(gTuningLock);
    gTuningParams = params;
}

}  // namespace duolux
