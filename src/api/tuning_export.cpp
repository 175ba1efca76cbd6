/*
 * Stores the four tuning values as one set under a lock, then logs them.
 */
#include "api/log.h"
#include "api/tuning_params.h"
#include "duolux.h"

int duoLux_UsxzSuXtr0(float weightScale, float ratioScale, float finishAmount, float fuseGain) {
    // The braces fill TuningParams by position, so this order must match its field order.
    duolux::setTuningParams({weightScale, ratioScale, finishAmount, fuseGain});
    __android_log_print(ANDROID_LOG_ERROR, duolux::kLogTag, "%f,%f,%f,%f\n",
                        static_cast<double>(weightScale), static_cast<double>(ratioScale),
                        static_cast<double>(finishAmount), static_cast<double>(fuseGain));
    return 1;
}
