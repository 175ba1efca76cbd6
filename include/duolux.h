// duolux: flash / no-flash fusion for NV21 camera frames.
//
// All frames are NV21: an 8-bit luma plane of width x height and an interleaved V/U plane of
// (width/2) x (height/2) pairs, each plane with its own row stride in bytes. The caller owns
// every buffer; the library never writes the input planes and never frees anything.
#ifndef DUOLUX_H
#define DUOLUX_H

#if defined(_WIN32)
#define DUOLUX_EXPORT
#else
#define DUOLUX_EXPORT __attribute__((visibility("default")))
#endif

// Element depth of a pixResizeImage buffer (the depth codes of cv::Mat). Only the low three
// bits are used.
enum pixElementDataType : int {
    pixElementU8 = 0,
    pixElementS8 = 1,
    pixElementU16 = 2,
    pixElementS16 = 3,
    pixElementS32 = 4,
    pixElementF32 = 5,
    pixElementF64 = 6,
};

// Interpolation of pixResizeImage (the codes of cv::resize).
enum pixInterpolationType : int {
    pixInterpolationNearest = 0,
    pixInterpolationLinear = 1,
    pixInterpolationCubic = 2,
    pixInterpolationArea = 3,
    pixInterpolationLanczos4 = 4,
};

// Fuses an ambient and a flash frame of one scene into the output frame. The ambient and the
// flash frame share strideY / strideVU; the output has its own strides. Returns 1 when the pair
// was processed, then roiX, roiY, roiWidth, roiHeight give the rectangle of the output (in luma
// pixels from outY) that holds the result. Returns 0, with one line in the Android log (tag
// "dl"), when an argument is rejected, and then writes nothing; or when the call fails after
// its checks (out of memory, an error of the image library): then the out-parameters are not
// written, but the output planes may be partly written inside their width x height area, and
// their content is undefined. No failure ends or stalls the process.
DUOLUX_EXPORT int duoLux_JGdvQeVWyu(const unsigned char* ambientY, const unsigned char* ambientVU,
                                    const unsigned char* flashY, const unsigned char* flashVU,
                                    unsigned int width, unsigned int height, unsigned int strideY,
                                    unsigned int strideVU, unsigned char* outY,
                                    unsigned char* outVU, unsigned int outStrideY,
                                    unsigned int outStrideVU, unsigned int& roiX,
                                    unsigned int& roiY, unsigned int& roiWidth,
                                    unsigned int& roiHeight);

// Sets the process-wide tuning parameters used by the pair calls that start afterwards
// (defaults 1.0, 1.0, 0.2, 1.1). Logs the four values; returns 1.
DUOLUX_EXPORT int duoLux_UsxzSuXtr0(float weightScale, float ratioScale, float finishAmount,
                                    float fuseGain);

// The version string, "2.0.3"; static storage, the same pointer on every call.
DUOLUX_EXPORT const char* duoLux_aTrxObnbyR();

// Resizes an image buffer of `channels` elements of `elementType` per pixel into `dst`.
// Widths and heights in pixels, row strides in bytes (0: rows packed). Returns 0 when dst is
// null, channels is 0, a side is 2^31 or more or the resize fails (dst may then be partly
// written), 1 otherwise.
DUOLUX_EXPORT int pixResizeImage(const unsigned char* src, unsigned int srcWidth,
                                 unsigned int srcHeight, unsigned int srcRowBytes,
                                 pixElementDataType elementType, unsigned int channels,
                                 unsigned char* dst, unsigned int dstWidth,
                                 unsigned int dstHeight, unsigned int dstRowBytes,
                                 pixInterpolationType interpolation);

#endif  // DUOLUX_H
