// The build targets what it claims: 32-bit ARM builds are ARMv7-A with NEON (and, off Android,
// the hard-float ABI), 64-bit ARM builds are ARMv8.0-A, OpenCV's universal intrinsics are the
// 128-bit vector ones on every target, and the compiler keeps multiply and add separate. A
// toolchain file that drops -mfpu=neon builds and passes every byte-exact test on scalar code
// alone; these cases fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

namespace {

// The preprocessor view of the build, as values a test can check and print.
#if defined(__ARM_NEON) || defined(__ARM_NEON__)
constexpr bool kCompilerNeon = true;
#else
constexpr bool kCompilerNeon = false;
#endif
#if defined(CV_NEON) && CV_NEON
constexpr bool kOpenCvNeon = true;
#else
constexpr bool kOpenCvNeon = false;
#endif
#if defined(CV_SSE2) && CV_SSE2
constexpr bool kOpenCvSse2 = true;
#else
constexpr bool kOpenCvSse2 = false;
#endif
#if defined(CV_SIMD128) && CV_SIMD128
constexpr bool kSimd128 = true;
#else
constexpr bool kSimd128 = false;
#endif

TEST(Platform, UniversalIntrinsicsAreVectorised) {
    EXPECT_TRUE(kSimd128) << "CV_SIMD128 is off: every vectorised kernel body is compiled out";
#if defined(__arm__) || defined(__aarch64__)
    EXPECT_TRUE(kCompilerNeon) << "the compiler targets ARM without NEON (-mfpu=neon missing?)";
    EXPECT_TRUE(kOpenCvNeon) << "OpenCV's intrinsics are not the NEON ones (CV_NEON off)";
#elif defined(__x86_64__) || defined(__i386__)
    EXPECT_TRUE(kOpenCvSse2) << "OpenCV's intrinsics are not the SSE2 ones (CV_SSE2 off)";
#endif
}

#if defined(__arm__)
TEST(Platform, Arm32TargetIsArmv7A) {
#if defined(__ARM_ARCH)
    EXPECT_EQ(__ARM_ARCH, 7) << "the 32-bit build must target ARMv7 exactly (-march=armv7-a)";
#else
    ADD_FAILURE() << "__ARM_ARCH is not defined";
#endif
#if defined(__ARM_ARCH_PROFILE)
    EXPECT_EQ(__ARM_ARCH_PROFILE, 'A');
#else
    ADD_FAILURE() << "__ARM_ARCH_PROFILE is not defined";
#endif
    // Android's armeabi-v7a passes floats in core registers (softfp); the arithmetic is the
    // same VFP / NEON code. Elsewhere the target is the hard-float ABI.
#if !defined(__ANDROID__) && !defined(__ARM_PCS_VFP)
    ADD_FAILURE() << "not the hard-float ABI (-mfloat-abi=hard missing?)";
#endif
    EXPECT_EQ(sizeof(void*), 4u);
}
#endif

#if defined(__aarch64__)
TEST(Platform, Arm64TargetIsArmv8A) {
#if defined(__ARM_ARCH)
    EXPECT_EQ(__ARM_ARCH, 8) << "the 64-bit build must target ARMv8-A (-march=armv8-a)";
#else
    ADD_FAILURE() << "__ARM_ARCH is not defined";
#endif
#if defined(__ARM_ARCH_PROFILE)
    EXPECT_EQ(__ARM_ARCH_PROFILE, 'A');
#else
    ADD_FAILURE() << "__ARM_ARCH_PROFILE is not defined";
#endif
    // arm64-v8a guarantees ARMv8.0-A only: instructions of later revisions (large-system
    // atomics, dot products, half-precision arithmetic) would fault on older phones.
#if defined(__ARM_FEATURE_ATOMICS) || defined(__ARM_FEATURE_DOTPROD) || \
    defined(__ARM_FEATURE_FP16_VECTOR_ARITHMETIC)
    ADD_FAILURE() << "the build uses features beyond ARMv8.0-A (-march above armv8-a?)";
#endif
    EXPECT_EQ(sizeof(void*), 8u);
}
#endif

// Runs a few universal intrinsics and compares them with the scalar arithmetic they stand for,
// so that a vector unit that is absent or emulated wrongly shows up here first.
TEST(Platform, VectorLanesMatchScalarArithmetic) {
#if CV_SIMD128
    alignas(16) uint8_t a[16], b[16], sum[16];
    for (int i = 0; i < 16; ++i) {
        a[i] = static_cast<uint8_t>(i * 17 + 3);
        b[i] = static_cast<uint8_t>(250 - i * 9);
    }
    cv::v_store(sum, cv::v_load(a) + cv::v_load(b));  // saturating on 8-bit lanes
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(sum[i], static_cast<uint8_t>(std::min(255, a[i] + b[i]))) << "lane " << i;

    alignas(16) int16_t x[8], y[8];
    alignas(16) uint8_t packed[16];
    for (int i = 0; i < 8; ++i) {
        x[i] = static_cast<int16_t>(i * 700 - 1500);
        y[i] = static_cast<int16_t>(i * 3 + 1);
    }
    // Rounding right shift by 2 with unsigned saturation, the fixed-point blend's last step.
    cv::v_store(packed, cv::v_rshr_pack_u<2>(cv::v_load(x), cv::v_load(y)));
    for (int i = 0; i < 8; ++i) {
        const int rx = (x[i] + 2) >> 2;
        const int ry = (y[i] + 2) >> 2;
        EXPECT_EQ(packed[i], static_cast<uint8_t>(std::max(0, std::min(255, rx)))) << "lane " << i;
        EXPECT_EQ(packed[8 + i], static_cast<uint8_t>(std::max(0, std::min(255, ry))))
            << "lane " << 8 + i;
    }
#else
    FAIL() << "CV_SIMD128 is off";
#endif
}

// -ffp-contract=off keeps a * b + c two roundings on every target; a fused multiply-add (which
// AArch64 always has, and ARMv7 VFPv4 and x86 FMA offer) rounds once and gives other bytes on
// other machines. With p the type's significand bits, a = 1 + 2^-floor(p/2) and
// b = 1 + 2^-ceil(p/2): a * b = 1 + 2^-floor(p/2) + 2^-ceil(p/2) + 2^-p, whose last term is
// half an ulp at 1, so the rounded product drops it (tie to even) and a * b + c with c the
// negated rest is 0; fused, it is 2^-p. The operands are volatile, so the compiler cannot fold
// the expression away, but it still contracts it where contraction is on.
template <typename T>
void expectMultiplyAddNotContracted(const char* type) {
    const int p = std::numeric_limits<T>::digits;
    const T u = std::ldexp(T(1), -(p / 2)), v = std::ldexp(T(1), -(p - p / 2));
    volatile T a = T(1) + u;
    volatile T b = T(1) + v;
    volatile T c = -(T(1) + u + v);
    const T contractible = a * b + c;
    volatile T product = a * b;  // rounded on its own
    const T separate = product + c;
    EXPECT_EQ(separate, T(0)) << type;
    EXPECT_EQ(contractible, separate)
        << type << ": a * b + c was fused into one rounding (-ffp-contract=off missing?)";
}

TEST(Platform, MultiplyAddIsNotContracted) {
    expectMultiplyAddNotContracted<float>("float");
    expectMultiplyAddNotContracted<double>("double");
}

}  // namespace
