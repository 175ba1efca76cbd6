#include "duolux.h"

namespace {

// Only `version` is ever read; the build stamp identifies a binary in a core dump.
struct VersionRecord {
    const char* version;
    const char* buildDate;
    const char* buildTime;
    const char* extra;
};

const VersionRecord kVersionRecord = {"2.0.3", __DATE__, __TIME__, ""};

}  // namespace

const char* duoLux_aTrxObnbyR() { return kVersionRecord.version; }
