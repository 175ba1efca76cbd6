// Source positions of the perspective warp, shared by the one-by-one and the grouped row kernels.
#pragma once

namespace duolux {

// Source position of output column x. The reciprocal is the exact single-precision 1/D in
// every column: an estimate refined by Newton steps differs between instruction sets and
// between the first and later groups of a row, and the output must be the same bytes
// everywhere. D = 0 gives an infinite reciprocal and a non-finite position.
struct RowMapper {
    RowMapper(const float h[9], int y)
        : h0(h[0]), h3(h[3]), h6(h[6]),
          cx(h[2] + static_cast<float>(y) * h[1]),
          cy(h[5] + static_cast<float>(y) * h[4]),
          cw(h[8] + static_cast<float>(y) * h[7]) {}

    void map(int x, float& X, float& Y) const {
        const float fx = static_cast<float>(x);
        const float r = 1.0f / (cw + fx * h6);
        X = (cx + fx * h0) * r;
        Y = (cy + fx * h3) * r;
    }

    float h0, h3, h6, cx, cy, cw;
};

}  // namespace duolux
