// Row kernels of the registration check: the 5 x 5 box mean's sums of a float plane, as
// OpenCV's float box filter forms them (each source row's sums of five in double precision,
// and running sums of five such rows down the columns, also in double: the same order of the
// same double operations gives the same floats), and the misalignment flags of a row.
#pragma once

#include <cstdint>

namespace duolux {

// sums[x] = s[x - 2] + s[x - 1] + s[x] + s[x + 1] + s[x + 2], added left to right in double,
// for x in [0, width), the row mirrored at its ends (width >= 3).
void boxRowSums5Scalar(const float* row, int width, double* sums);
void boxRowSums5(const float* row, int width, double* sums);

// One output row of the running column sums: s = columnSums[x] + incoming[x], out[x] is s times
// `scale` rounded to float, and columnSums[x] becomes s - outgoing[x].
void boxColumnStep5Scalar(double* columnSums, const double* incoming, const double* outgoing,
                          int width, double scale, float* out);
void boxColumnStep5(double* columnSums, const double* incoming, const double* outgoing,
                    int width, double scale, float* out);

// The flags of one row from the local covariance c and the local deviations sf and sa of the
// two images: dark[x] |= warpedDark[x]; the correlation j is 1 where sf or sa is below
// `minDeviation`, else c / (sf sa) in single precision; flag[x] is 255 where j is below
// `minCorrelation` outside the hull (hull[x] == 0) and the dark pixels, else 0.
void correlationFlagsRowScalar(const float* c, const float* sf, const float* sa,
                               const uint8_t* hull, const uint8_t* warpedDark, uint8_t* dark,
                               uint8_t* flag, int width, float minDeviation, float minCorrelation);
void correlationFlagsRow(const float* c, const float* sf, const float* sa, const uint8_t* hull,
                         const uint8_t* warpedDark, uint8_t* dark, uint8_t* flag, int width,
                         float minDeviation, float minCorrelation);

}  // namespace duolux
