// Moves a keypoint to the strongest fixed-point Harris corner beside it.
#pragma once

#include <cstdint>

namespace duolux {

// Scans the 5 x 5 positions around (x, y) of an 8-bit plane (`stride` in bytes, 0 meaning
// `width`) for the largest Harris response (k = 1/16, 5 x 5 binomial window over halved
// central-difference gradients) and writes the first position reaching it. The vertical
// window sums wrap in 16 bits, as the vector lanes that compute them do, so very strong
// gradients can sum to 0. Returns 0, writing nothing, when the 11 x 11 pixels around (x, y)
// are not all inside the plane or no response reaches 0.
int relocateCorner(const uint8_t* data, int width, int height, int stride, int x, int y,
                   unsigned* cornerX, unsigned* cornerY, int32_t* response);

}  // namespace duolux
