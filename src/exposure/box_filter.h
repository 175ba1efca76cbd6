// Box mean of an 8-bit one-channel image over a kernelWidth x kernelHeight window, borders
// reflected about the edge pixel without repeating it. Constant cost per pixel whatever the
// window: 32-bit running sums along rows, window sums as their differences, and a fixed-point
// reciprocal for the mean.
#pragma once

namespace duolux {

// The whole-image form, on the calling thread, re-entrant; src and dst may be the same buffer.
// Its normalisation takes i with 2^i >= area (the streamed form takes 2^i > area; the two agree
// for the odd square windows the library uses); a one-pixel window copies the image. A window
// side whose radius would reflect past the far edge is reduced to the largest odd window that
// fits that side, and the mean is taken over the window actually summed. Non-positive kernel
// sizes count as 1; an empty image does nothing.
void boxFilterImage(const unsigned char* src, int cols, int rows, int srcStep, int kernelWidth,
                    int kernelHeight, unsigned char* dst, int dstStep);

}  // namespace duolux
