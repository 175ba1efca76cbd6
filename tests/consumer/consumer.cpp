// A caller of the installed library: includes duolux.h, links libduolux.so and calls the four
// exports once each. Exits 0 when every call answers as documented.
#include <cstdio>
#include <cstring>
#include <vector>

#include "duolux.h"

int main() {
    int failures = 0;
    auto check = [&failures](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "consumer: %s failed\n", what);
            ++failures;
        }
    };

    const char* version = duoLux_aTrxObnbyR();
    check(version != nullptr && std::strcmp(version, DUOLUX_EXPECTED_VERSION) == 0, "version");
    check(duoLux_UsxzSuXtr0(1.0f, 1.0f, 0.2f, 1.1f) == 1, "tuning");

    // A flat 16 x 16 pair: accepted, and the result rectangle lies inside the frame.
    const unsigned w = 16, h = 16;
    std::vector<unsigned char> ambientY(w * h, 90), flashY(w * h, 100), vu(w * h / 2, 128);
    std::vector<unsigned char> outY(w * h, 0), outVU(w * h / 2, 0);
    unsigned x = ~0u, y = ~0u, rw = ~0u, rh = ~0u;
    const int fused = duoLux_JGdvQeVWyu(ambientY.data(), vu.data(), flashY.data(), vu.data(), w,
                                        h, w, w, outY.data(), outVU.data(), w, w, x, y, rw, rh);
    check(fused == 1 && x + rw <= w && y + rh <= h, "pair");

    std::vector<unsigned char> small(4 * 4, 0);
    check(pixResizeImage(flashY.data(), w, h, 0, pixElementU8, 1, small.data(), 4, 4, 0,
                         pixInterpolationArea) == 1 &&
              small[0] == 100,
          "resize");

    if (failures == 0) std::printf("consumer: the four exports answered\n");
    return failures == 0 ? 0 : 1;
}
