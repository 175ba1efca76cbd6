// The library's only output besides pixels: argument errors, the failure of a call that passed
// its checks, and the tuning line.
#pragma once

#include <android/log.h>

namespace duolux {

constexpr const char* kLogTag = "dl";

// Logs a fixed message at error priority; the message is the format string itself.
inline void logError(const char* message) { __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s", message); }

// Logs, at error priority, that a call failed after its checks passed, naming the error.
inline void logFailure(const char* what) {
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, "\nduoLux call failed: %s", what);
}

}  // namespace duolux
