#include "api/pair_call.h"

#include <exception>
#include <new>

#include <opencv2/core.hpp>

#include "api/calling_thread.h"
#include "api/log.h"
#include "api/tuning_params.h"
#include "engine/worker_pool.h"
#include "memory/plane_allocator.h"
#include "pipeline/run_fusion.h"

namespace {

constexpr unsigned kTopBit = 0x80000000u;  // a stride that is negative as a signed value

// The first failing check logs its message; the rest are not made.
const char* firstRejection(const unsigned char* ambientY, const unsigned char* ambientVU,
                           const unsigned char* flashY, const unsigned char* flashVU,
                           unsigned width, unsigned height, unsigned strideY, unsigned strideVU,
                           const unsigned char* outY, const unsigned char* outVU,
                           unsigned outStrideY, unsigned outStrideVU) {
    const unsigned pairBytes = 2u * (width / 2u);
    if (ambientY == nullptr) return "\nFaulty ambient Y Pointer";
    if (flashY == nullptr) return "\nFaulty flash Y Pointer";
    if (ambientVU == nullptr) return "\nFaulty ambient VU Pointer";
    if (flashVU == nullptr) return "\nFaulty flash VU Pointer";
    if (static_cast<int>(width) <= 0 || static_cast<int>(height) <= 0 || strideY < width ||
        (strideY & kTopBit) != 0)
        return "\nFaulty src dimensions for y channel";
    if (width / 2u == 0 || height / 2u == 0 || strideVU < pairBytes || (strideVU & kTopBit) != 0)
        return "\nFaulty src dimensions for VU channel";
    if (outY == nullptr) return "\nFaulty duoLux Y Pointer";
    if (outVU == nullptr) return "\nFaulty duoLux VU Pointer";
    if (outStrideY < width || (outStrideY & kTopBit) != 0)
        return "\nFaulty dst dimensions for y channel";
    if (outStrideVU < pairBytes || (outStrideVU & kTopBit) != 0)
        return "\nFaulty dst dimensions for VU channel";
    return nullptr;
}

}  // namespace

namespace duolux {

int fusePair(const unsigned char* ambientY, const unsigned char* ambientVU,
             const unsigned char* flashY, const unsigned char* flashVU, unsigned width,
             unsigned height, unsigned strideY, unsigned strideVU, unsigned char* outY,
             unsigned char* outVU, unsigned outStrideY, unsigned outStrideVU, unsigned& roiX,
             unsigned& roiY, unsigned& roiWidth, unsigned& roiHeight, PairReport* report) {
    if (report) *report = PairReport();
    if (const char* message = firstRejection(ambientY, ambientVU, flashY, flashVU, width, height,
                                             strideY, strideVU, outY, outVU, outStrideY,
                                             outStrideVU)) {
        logError(message);
        return 0;
    }
    try {
        const int rows = static_cast<int>(height);
        const int cols = static_cast<int>(width);
        // Headers over caller memory: no copy, no reference count. The input planes are only
        // ever read, so dropping const here is safe.
        cv::Mat inAmbientY(rows, cols, CV_8UC1, const_cast<unsigned char*>(ambientY), strideY);
        cv::Mat inAmbientVU(rows / 2, cols / 2, CV_8UC2, const_cast<unsigned char*>(ambientVU),
                            strideVU);
        cv::Mat inFlashY(rows, cols, CV_8UC1, const_cast<unsigned char*>(flashY), strideY);
        cv::Mat inFlashVU(rows / 2, cols / 2, CV_8UC2, const_cast<unsigned char*>(flashVU),
                          strideVU);
        cv::Mat resultY(rows, cols, CV_8UC1, outY, outStrideY);
        cv::Mat resultVU(rows / 2, cols / 2, CV_8UC2, outVU, outStrideVU);

        const TuningParams params = currentTuningParams();
        int result = 0;
        // The call's planes reuse each other's pages; after a call of the same frame size the
        // pages it needed are mapped at the start and faulted in while this thread waits for
        // the workers.
        setWaitingWork(populateReservedPages);
        const MappingReuseScope reuse((uint64_t(width) << 32) | height);
        runWithoutOpenCVThreads([&] {
            result = runFusion(inAmbientY, inAmbientVU, inFlashY, inFlashVU, resultY, resultVU,
                               params.weightScale, params.ratioScale, params.finishAmount,
                               params.fuseGain, report);
        });
        // A frame too small for the aligned area leaves an empty view: nothing was written.
        unsigned x = 0, y = 0, w = 0, h = 0;
        if (!resultY.empty()) {
            cv::Size wholeSize;
            cv::Point offset;
            resultY.locateROI(wholeSize, offset);
            x = static_cast<unsigned>(offset.x);
            y = static_cast<unsigned>(offset.y);
            w = static_cast<unsigned>(resultY.cols);
            h = static_cast<unsigned>(resultY.rows);
        }
        roiX = x;
        roiY = y;
        roiWidth = w;
        roiHeight = h;
        if (report) report->resultRect = cv::Rect(int(x), int(y), int(w), int(h));
        return result;
    } catch (const std::bad_alloc&) {
        logFailure("out of memory");
    } catch (const cv::Exception& e) {
        logFailure(e.code == cv::Error::StsNoMem ? "out of memory" : e.what());
    } catch (const std::exception& e) {
        logFailure(e.what());
    } catch (...) {
        logFailure("unknown error");
    }
    return 0;
}

}  // namespace duolux
