/*
 * Forwards the exported pair call to fusePair with its arguments unchanged and returns its result
 * as is, so argument checks and writes to the output references happen there.
 */
#include "api/pair_call.h"
#include "duolux.h"

int duoLux_JGdvQeVWyu(const unsigned char* ambientY, const unsigned char* ambientVU,
                      const unsigned char* flashY, const unsigned char* flashVU,
                      unsigned int width, unsigned int height, unsigned int strideY,
                      unsigned int strideVU, unsigned char* outY, unsigned char* outVU,
                      unsigned int outStrideY, unsigned int outStrideVU, unsigned int& roiX,
                      unsigned int& roiY, unsigned int& roiWidth, unsigned int& roiHeight) {
    // The trailing report argument is left out and defaults to null, so no stage decisions are
    // recorded.
    return duolux::fusePair(ambientY, ambientVU, flashY, flashVU, width, height, strideY,
                            strideVU, outY, outVU, outStrideY, outStrideVU, roiX, roiY, roiWidth,
                            roiHeight);
}
