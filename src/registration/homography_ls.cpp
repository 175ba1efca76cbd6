#include "registration/homography_ls.h"

#include <cmath>
#include <type_traits>

#include <opencv2/core/hal/intrin.hpp>

namespace duolux {

namespace {

#if CV_SIMD128
// The source and destination coordinates of the four indexed pairs k ... k + 3, one lane each.
void gatherFourPairs(const CorrespondenceSet& set, int k, cv::v_float32x4& x, cv::v_float32x4& y,
                     cv::v_float32x4& u, cv::v_float32x4& v) {
    alignas(16) float xs[4], ys[4], us[4], vs[4];
    for (int l = 0; l < 4; ++l) {
        const int p = set.indices[k + l];
        const float* s = set.srcPoints + static_cast<long>(p) * set.srcStride;
        const float* d = set.dstPoints + static_cast<long>(p) * set.dstStride;
        xs[l] = s[0];
        ys[l] = s[1];
        us[l] = d[0];
        vs[l] = d[1];
    }
    x = cv::v_load_aligned(xs);
    y = cv::v_load_aligned(ys);
    u = cv::v_load_aligned(us);
    v = cv::v_load_aligned(vs);
}
#endif

constexpr int kUnknowns = 8;
// Pairs are accumulated into four partial sums, pair k of the index list into partial k mod 4,
// combined as (p0 + p1) + (p2 + p3): the order a four-lane vector body produces, written once
// here so that any vector form gives the same bits.
constexpr int kLanes = 4;

template <typename T>
struct NormalEquations {
    T ata[kUnknowns][kUnknowns];  // upper triangle used
    T atb[kUnknowns];
};

template <typename T>
void clear(NormalEquations<T>& e) {
    for (int i = 0; i < kUnknowns; ++i) {
        e.atb[i] = T(0);
        for (int j = 0; j < kUnknowns; ++j) e.ata[i][j] = T(0);
    }
}

// Adds the two equations of pair (x, y) -> (u, v):
//   [x, y, 1, 0, 0, 0, -x u, -y u] h = u   and   [0, 0, 0, x, y, 1, -x v, -y v] h = v.
template <typename T>
void addPair(NormalEquations<T>& e, T x, T y, T u, T v) {
    const T a[kUnknowns] = {x, y, T(1), T(0), T(0), T(0), -(x * u), -(y * u)};
    const T b[kUnknowns] = {T(0), T(0), T(0), x, y, T(1), -(x * v), -(y * v)};
    for (int i = 0; i < kUnknowns; ++i) {
        for (int j = i; j < kUnknowns; ++j) {
            e.ata[i][j] = e.ata[i][j] + a[i] * a[j];
            e.ata[i][j] = e.ata[i][j] + b[i] * b[j];
        }
        e.atb[i] = e.atb[i] + a[i] * u;
        e.atb[i] = e.atb[i] + b[i] * v;
    }
}

#if CV_SIMD128
// Single precision, four pairs at a time: lane l of every accumulator takes pair k + l, the same
// products added in the same order as addPair, so each lane equals the scalar partial sum.
// Returns the entry reached; the caller finishes the rest pair by pair.
int accumulateVector(const CorrespondenceSet& set, NormalEquations<float> lane[kLanes]) {
    const int n4 = set.indexCount & ~(kLanes - 1);
    if (n4 == 0) return 0;
    cv::v_float32x4 ata[kUnknowns][kUnknowns], atb[kUnknowns];
    for (int i = 0; i < kUnknowns; ++i) {
        atb[i] = cv::v_setzero_f32();
        for (int j = i; j < kUnknowns; ++j) ata[i][j] = cv::v_setzero_f32();
    }
    // Negation flips the sign bit, as the scalar unary minus does (0 - p would turn -0 into +0).
    const cv::v_float32x4 zero = cv::v_setzero_f32(), one = cv::v_setall_f32(1.0f),
                          sign = cv::v_setall_f32(-0.0f);
    for (int k = 0; k < n4; k += kLanes) {
        cv::v_float32x4 x, y, u, v;
        gatherFourPairs(set, k, x, y, u, v);
        const cv::v_float32x4 a[kUnknowns] = {x, y, one, zero, zero, zero, (x * u) ^ sign, (y * u) ^ sign};
        const cv::v_float32x4 b[kUnknowns] = {zero, zero, zero, x, y, one, (x * v) ^ sign, (y * v) ^ sign};
        for (int i = 0; i < kUnknowns; ++i) {
            for (int j = i; j < kUnknowns; ++j) {
                ata[i][j] = ata[i][j] + a[i] * a[j];
                ata[i][j] = ata[i][j] + b[i] * b[j];
            }
            atb[i] = atb[i] + a[i] * u;
            atb[i] = atb[i] + b[i] * v;
        }
    }
    alignas(16) float lanes[kLanes];
    for (int i = 0; i < kUnknowns; ++i) {
        for (int j = i; j < kUnknowns; ++j) {
            cv::v_store_aligned(lanes, ata[i][j]);
            for (int l = 0; l < kLanes; ++l) lane[l].ata[i][j] = lanes[l];
        }
        cv::v_store_aligned(lanes, atb[i]);
        for (int l = 0; l < kLanes; ++l) lane[l].atb[i] = lanes[l];
    }
    return n4;
}
#endif

template <typename T>
void accumulate(const CorrespondenceSet& set, NormalEquations<T>& total, bool useVector) {
    NormalEquations<T> lane[kLanes];
    for (auto& l : lane) clear(l);
    int from = 0;
#if CV_SIMD128
    if constexpr (std::is_same<T, float>::value)
        if (useVector) from = accumulateVector(set, lane);
#endif
    (void)useVector;
    for (int k = from; k < set.indexCount; ++k) {
        const int p = set.indices[k];
        const float* s = set.srcPoints + static_cast<long>(p) * set.srcStride;
        const float* d = set.dstPoints + static_cast<long>(p) * set.dstStride;
        addPair(lane[k % kLanes], static_cast<T>(s[0]), static_cast<T>(s[1]),
                static_cast<T>(d[0]), static_cast<T>(d[1]));
    }
    for (int i = 0; i < kUnknowns; ++i) {
        for (int j = i; j < kUnknowns; ++j)
            total.ata[i][j] = (lane[0].ata[i][j] + lane[1].ata[i][j]) +
                              (lane[2].ata[i][j] + lane[3].ata[i][j]);
        total.atb[i] = (lane[0].atb[i] + lane[1].atb[i]) + (lane[2].atb[i] + lane[3].atb[i]);
    }
}

// Cholesky factorisation L L^T of the normal matrix, then the two triangular solves. Returns
// false, leaving h unwritten, when a pivot is not positive (NaN included).
template <typename T>
bool choleskySolve(const NormalEquations<T>& e, T h[kUnknowns]) {
    T l[kUnknowns][kUnknowns];
    for (int j = 0; j < kUnknowns; ++j) {
        T s = e.ata[j][j];
        for (int k = 0; k < j; ++k) s = s - l[j][k] * l[j][k];
        if (!(s > T(0))) return false;
        l[j][j] = std::sqrt(s);
        for (int i = j + 1; i < kUnknowns; ++i) {
            T t = e.ata[j][i];
            for (int k = 0; k < j; ++k) t = t - l[i][k] * l[j][k];
            l[i][j] = t / l[j][j];
        }
    }
    T y[kUnknowns];
    for (int i = 0; i < kUnknowns; ++i) {
        T t = e.atb[i];
        for (int k = 0; k < i; ++k) t = t - l[i][k] * y[k];
        y[i] = t / l[i][i];
    }
    for (int i = kUnknowns - 1; i >= 0; --i) {
        T t = y[i];
        for (int k = i + 1; k < kUnknowns; ++k) t = t - l[k][i] * h[k];
        h[i] = t / l[i][i];
    }
    return true;
}

template <typename T>
bool solveIn(const CorrespondenceSet& set, float H[9], bool useVector) {
    NormalEquations<T> e;
    clear(e);
    accumulate(set, e, useVector);
    T h[kUnknowns];
    if (!choleskySolve(e, h)) return false;
    for (int i = 0; i < kUnknowns; ++i) H[i] = static_cast<float>(h[i]);
    return true;
}

void solve(const CorrespondenceSet& set, float H[9], bool useVector) {
    if (H == nullptr || set.srcPoints == nullptr || set.dstPoints == nullptr ||
        set.indices == nullptr)
        return;
    for (int i = 0; i < 9; ++i) H[i] = 0.0f;
    if (set.indexCount <= 3) return;
    if (!solveIn<float>(set, H, useVector) && !solveIn<double>(set, H, false))
        for (int i = 0; i < kUnknowns; ++i) H[i] = 0.0f;
    H[8] = 1.0f;
}

}  // namespace

void solveHomographyLS(const CorrespondenceSet& set, float H[9]) { solve(set, H, true); }

void solveHomographyLSScalar(const CorrespondenceSet& set, float H[9]) { solve(set, H, false); }

namespace {

// The inlier test of one pair, written once for the pair-by-pair forms.
bool fitsModel(const float H[9], float threshold, float x, float y, float u, float v) {
    const float w = H[6] * x + H[7] * y + H[8];
    const float ex = (H[0] * x + H[1] * y + H[2]) - u * w;
    const float ey = (H[3] * x + H[4] * y + H[5]) - v * w;
    return ex * ex + ey * ey < threshold * (w * w);
}

// Counts pairs from..pointCount-1 pair by pair.
int countInliersFrom(const CorrespondenceSet& set, const float H[9], float threshold, int from) {
    int found = 0;
    for (int p = from; p < set.pointCount; ++p) {
        const float* s = set.srcPoints + static_cast<long>(p) * set.srcStride;
        const float* d = set.dstPoints + static_cast<long>(p) * set.dstStride;
        found += fitsModel(H, threshold, s[0], s[1], d[0], d[1]) ? 1 : 0;
    }
    return found;
}

// Tests entries from..indexCount-1 pair by pair; returns -1 if one fails, else 0.
int collectInliersFrom(const CorrespondenceSet& set, const float H[9], float threshold, int from,
                       uint16_t out[], int* count) {
    int found = *count;
    int result = 0;
    for (int k = from; k < set.indexCount; ++k) {
        const uint16_t p = set.indices[k];
        const float* s = set.srcPoints + static_cast<long>(p) * set.srcStride;
        const float* d = set.dstPoints + static_cast<long>(p) * set.dstStride;
        if (fitsModel(H, threshold, s[0], s[1], d[0], d[1]))
            out[found++] = p;
        else
            result = -1;
    }
    *count = found;
    return result;
}

#if CV_SIMD128
// Four pairs at a time, the same operations in the same order as the pair-by-pair form (no
// fused multiply-adds), so the two agree bit for bit. Returns the entry it reached.
int collectInliersVector(const CorrespondenceSet& set, const float H[9], float threshold,
                         uint16_t out[], int* count, int* result) {
    const int n4 = set.indexCount & ~3;
    const cv::v_float32x4 h0 = cv::v_setall_f32(H[0]), h1 = cv::v_setall_f32(H[1]),
                          h2 = cv::v_setall_f32(H[2]), h3 = cv::v_setall_f32(H[3]),
                          h4 = cv::v_setall_f32(H[4]), h5 = cv::v_setall_f32(H[5]),
                          h6 = cv::v_setall_f32(H[6]), h7 = cv::v_setall_f32(H[7]),
                          h8 = cv::v_setall_f32(H[8]), t = cv::v_setall_f32(threshold);
    int found = *count;
    for (int k = 0; k < n4; k += 4) {
        cv::v_float32x4 x, y, u, v;
        gatherFourPairs(set, k, x, y, u, v);
        const cv::v_float32x4 w = h6 * x + h7 * y + h8;
        const cv::v_float32x4 ex = (h0 * x + h1 * y + h2) - u * w;
        const cv::v_float32x4 ey = (h3 * x + h4 * y + h5) - v * w;
        const int bits = cv::v_signmask(ex * ex + ey * ey < t * (w * w));
        if (bits != 0xF) *result = -1;
        for (int l = 0; l < 4; ++l)
            if (bits & (1 << l)) out[found++] = set.indices[k + l];
    }
    *count = found;
    return n4;
}

// Four consecutive pairs at a time, read straight from interleaved points (strides of 2), with
// the operations of collectInliersVector. Returns the pair it reached.
int countInliersVector(const CorrespondenceSet& set, const float H[9], float threshold,
                       int* found) {
    if (set.srcStride != 2 || set.dstStride != 2) return 0;
    const int n4 = set.pointCount & ~3;
    const cv::v_float32x4 h0 = cv::v_setall_f32(H[0]), h1 = cv::v_setall_f32(H[1]),
                          h2 = cv::v_setall_f32(H[2]), h3 = cv::v_setall_f32(H[3]),
                          h4 = cv::v_setall_f32(H[4]), h5 = cv::v_setall_f32(H[5]),
                          h6 = cv::v_setall_f32(H[6]), h7 = cv::v_setall_f32(H[7]),
                          h8 = cv::v_setall_f32(H[8]), t = cv::v_setall_f32(threshold);
    cv::v_int32x4 count = cv::v_setzero_s32();
    for (int k = 0; k < n4; k += 4) {
        cv::v_float32x4 x, y, u, v;
        cv::v_load_deinterleave(set.srcPoints + 2 * k, x, y);
        cv::v_load_deinterleave(set.dstPoints + 2 * k, u, v);
        const cv::v_float32x4 w = h6 * x + h7 * y + h8;
        const cv::v_float32x4 ex = (h0 * x + h1 * y + h2) - u * w;
        const cv::v_float32x4 ey = (h3 * x + h4 * y + h5) - v * w;
        // A true lane is all ones, -1 as an integer.
        count -= cv::v_reinterpret_as_s32(ex * ex + ey * ey < t * (w * w));
    }
    *found = cv::v_reduce_sum(count);
    return n4;
}
#endif

}  // namespace

int countInliersScalar(const CorrespondenceSet& set, const float H[9], float threshold) {
    return countInliersFrom(set, H, threshold, 0);
}

int countInliers(const CorrespondenceSet& set, const float H[9], float threshold) {
    int found = 0, from = 0;
#if CV_SIMD128
    from = countInliersVector(set, H, threshold, &found);
#endif
    return found + countInliersFrom(set, H, threshold, from);
}

int collectInliersScalar(const CorrespondenceSet& set, const float H[9], float threshold,
                         uint16_t out[], int* count) {
    *count = 0;
    return collectInliersFrom(set, H, threshold, 0, out, count);
}

int collectInliers(const CorrespondenceSet& set, const float H[9], float threshold,
                   uint16_t out[], int* count) {
    *count = 0;
    int result = 0;
    int from = 0;
#if CV_SIMD128
    from = collectInliersVector(set, H, threshold, out, count, &result);
#endif
    return collectInliersFrom(set, H, threshold, from, out, count) != 0 ? -1 : result;
}

}  // namespace duolux
