// The build targets what it claims: 32-bit ARM builds are ARMv7-A with NEON (and, off Android,
// the hard-float ABI), OpenCV's universal intrinsics are the 128-bit vector ones on every
// target, and the compiler keeps float multiply and add separate. A toolchain file that drops
// -mfpu=neon builds and passes every byte-exact test on scalar code alone; these cases fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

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
// ARMv7 VFPv4, AArch64 and x86 FMA offer) rounds once and gives other bytes on other machines.
TEST(Platform, FloatMultiplyAddIsNotContracted) {
    // (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24: the last term is half a float ulp at 1, so the rounded
    // product is 1 + 2^-11 (tie to even) and the sum is 0; fused, the sum is 2^-24.
    volatile float a = 1.0f + std::ldexp(1.0f, -12);
    volatile float b = a;
    volatile float c = -(1.0f + std::ldexp(1.0f, -11));
    const float contractible = a * b + c;
    volatile float product = a * b;  // rounded to float on its own
    const float separate = product + c;
    EXPECT_EQ(separate, 0.0f);
    EXPECT_EQ(contractible, separate) << "a * b + c was fused into one rounding";
}

}  // namespace
