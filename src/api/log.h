// The library's only output besides pixels: argument errors and the tuning line.
#pragma once

#include <android/log.h>

namespace duolux {

constexpr const char* kLogTag = "dl";

// Logs a fixed message at error priority; the message is the format string itself.
inline void logError(const char* message) { __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s", message); }

}  // namespace duolux
