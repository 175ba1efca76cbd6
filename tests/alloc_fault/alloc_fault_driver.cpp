// Runs pair calls of a given library with one chosen heap allocation failing in each, for the
// allocation-failure tests.
//
//   alloc_fault_driver LIBRARY PAIR WIDTH HEIGHT MIN_BYTES SAMPLES FIRST STEP
//
// PAIR holds the ambient Y, ambient VU, flash Y and flash VU planes, packed (WIDTH even). A
// call without a failure gives the reference result and the number N of allocations of at least
// MIN_BYTES bytes that a call makes (on any thread). The failing allocations are all N of them
// (SAMPLES 0) or SAMPLES spread over them, of which this process takes every STEP-th from the
// FIRST-th on. Each call runs in a child forked before the library is loaded, watched with a
// time limit; the failing allocation returns null as an exhausted heap does. One line per call:
// "<allocation> <outcome>", outcome one of zero, one, other-bytes, aborted, hung, broken; then
// "allocations <N>".
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<bool> gArmed{false};
std::atomic<long> gCounted{0};
long gFailAt = -1;
size_t gMinBytes = 0;

bool failThis(size_t size) {
    if (!gArmed.load(std::memory_order_acquire) || size < gMinBytes) return false;
    return gCounted.fetch_add(1) == gFailAt;
}

}  // namespace

// Every allocation path of the C library, and through it those of operator new and OpenCV.
extern "C" {
void* malloc(size_t size) {
    if (failThis(size)) return errno = ENOMEM, nullptr;
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    if (failThis(count * size)) return errno = ENOMEM, nullptr;
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
    if (failThis(size)) return errno = ENOMEM, nullptr;
    return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
    if (failThis(size)) return errno = ENOMEM, nullptr;
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
    if (failThis(size)) return ENOMEM;
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
void* valloc(size_t size) { return memalign(4096, size); }
void* pvalloc(size_t size) { return memalign(4096, (size + 4095) & ~size_t(4095)); }
void free(void* p) { __libc_free(p); }
}

namespace {

using PairExport = int (*)(const unsigned char*, const unsigned char*, const unsigned char*,
                           const unsigned char*, unsigned, unsigned, unsigned, unsigned,
                           unsigned char*, unsigned char*, unsigned, unsigned, unsigned&,
                           unsigned&, unsigned&, unsigned&);

struct Result {
    int value = -1;
    unsigned roi[4] = {11, 22, 33, 44};
    std::vector<unsigned char> out;
};

struct Setup {
    const char* library;
    std::vector<unsigned char> pair;
    unsigned w, h;
};

// In the child: load the library, make one call with allocation `failAt` failing.
Result callOnce(const Setup& s, long failAt) {
    Result r;
    void* library = dlopen(s.library, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) std::_Exit(70);
    auto pairExport = reinterpret_cast<PairExport>(
        dlsym(library, "_Z17duoLux_JGdvQeVWyuPKhS0_S0_S0_jjjjPhS1_jjRjS2_S2_S2_"));
    if (pairExport == nullptr) std::_Exit(70);
    const size_t yBytes = size_t(s.w) * s.h, vuBytes = size_t(s.w) * (s.h / 2);
    r.out.assign(yBytes + vuBytes, 7);
    const unsigned char* aY = s.pair.data();
    const unsigned char* aVU = aY + yBytes;
    const unsigned char* fY = aVU + vuBytes;
    const unsigned char* fVU = fY + yBytes;
    gFailAt = failAt;
    gCounted = 0;
    gArmed.store(true, std::memory_order_release);
    r.value = pairExport(aY, aVU, fY, fVU, s.w, s.h, s.w, s.w, r.out.data(),
                         r.out.data() + yBytes, s.w, s.w, r.roi[0], r.roi[1], r.roi[2], r.roi[3]);
    gArmed.store(false, std::memory_order_release);
    return r;
}

bool writeAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n <= 0) return false;
        p += n, size -= size_t(n);
    }
    return true;
}

enum Outcome { Zero, One, OtherBytes, Aborted, Hung, Broken };
const char* const kOutcomeNames[] = {"zero", "one", "other-bytes", "aborted", "hung", "broken"};

// Forks a child for one call and watches it. The child reports its result (and, for the
// reference, its output) through a pipe, then leaves through exit(), which stops the library's
// pool, so a worker left stuck also shows as a hang.
Outcome watch(const Setup& s, long failAt, const Result* reference, Result* referenceOut,
              long* counted) {
    int fds[2];
    if (pipe(fds) != 0) return Broken;
    const pid_t pid = fork();
    if (pid < 0) return Broken;
    if (pid == 0) {
        close(fds[0]);
        const Result r = callOnce(s, failAt);
        const long count = gCounted.load();
        char verdict = 'b';
        if (reference == nullptr) {
            verdict = 'r';
        } else if (r.value == 0) {
            const bool roiKept = r.roi[0] == 11 && r.roi[1] == 22 && r.roi[2] == 33 && r.roi[3] == 44;
            verdict = roiKept ? 'z' : 'b';
        } else if (r.value == 1) {
            const bool same = std::memcmp(r.roi, reference->roi, sizeof r.roi) == 0 &&
                              r.out == reference->out;
            verdict = same ? 'o' : 'x';
        }
        bool ok = writeAll(fds[1], &verdict, 1) && writeAll(fds[1], &count, sizeof count);
        if (reference == nullptr)
            ok = ok && writeAll(fds[1], &r.value, sizeof r.value) &&
                 writeAll(fds[1], r.roi, sizeof r.roi) && writeAll(fds[1], r.out.data(), r.out.size());
        close(fds[1]);
        std::exit(ok ? 0 : 71);
    }
    close(fds[1]);
    std::vector<char> received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool open = true, late = false;
    while (open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) continue;
        char buffer[1 << 16];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) open = false;
        else received.insert(received.end(), buffer, buffer + n);
    }
    close(fds[0]);
    int status = 0;
    // The pipe closes before exit() stops the pool: give the child the rest of the time.
    while (!late && waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) late = true;
        else usleep(1000);
    }
    if (late) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return Hung;
    }
    if (WIFSIGNALED(status)) return Aborted;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || received.size() < 1 + sizeof(long))
        return Broken;
    std::memcpy(counted, received.data() + 1, sizeof(long));
    switch (received[0]) {
    case 'z': return Zero;
    case 'o': return One;
    case 'x': return OtherBytes;
    case 'r': {
        const size_t head = 1 + sizeof(long);
        if (received.size() < head + sizeof(int) + sizeof(referenceOut->roi)) return Broken;
        std::memcpy(&referenceOut->value, received.data() + head, sizeof(int));
        std::memcpy(referenceOut->roi, received.data() + head + sizeof(int),
                    sizeof(referenceOut->roi));
        referenceOut->out.assign(received.begin() + long(head + sizeof(int) + sizeof(referenceOut->roi)),
                                 received.end());
        return One;
    }
    default: return Broken;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 9) {
        std::fprintf(stderr,
                     "usage: %s LIBRARY PAIR WIDTH HEIGHT MIN_BYTES SAMPLES FIRST STEP\n", argv[0]);
        return 64;
    }
    // OpenCV is loaded with the driver, so that its start-up runs once, before any fork.
    (void)cv::getTickCount();
    Setup s;
    s.library = argv[1];
    s.w = unsigned(std::strtoul(argv[3], nullptr, 10));
    s.h = unsigned(std::strtoul(argv[4], nullptr, 10));
    gMinBytes = size_t(std::strtoul(argv[5], nullptr, 10));
    const long samples = std::strtol(argv[6], nullptr, 10);
    const long first = std::strtol(argv[7], nullptr, 10);
    const long step = std::strtol(argv[8], nullptr, 10);
    s.pair.resize(2 * (size_t(s.w) * s.h + size_t(s.w) * (s.h / 2)));
    FILE* in = std::fopen(argv[2], "rb");
    if (in == nullptr || std::fread(s.pair.data(), 1, s.pair.size(), in) != s.pair.size()) return 65;
    std::fclose(in);

    Result reference;
    long allocations = 0;
    if (watch(s, -1, nullptr, &reference, &allocations) != One || reference.value != 1) {
        std::printf("reference broken\n");
        return 66;
    }
    std::vector<long> indices;
    for (long k = 0; k < (samples > 0 ? samples : allocations); ++k)
        indices.push_back(samples > 0 ? k * allocations / samples : k);
    for (size_t i = size_t(first); i < indices.size(); i += size_t(step)) {
        long counted = 0;
        const Outcome o = watch(s, indices[i], &reference, nullptr, &counted);
        std::printf("%ld %s\n", indices[i], kOutcomeNames[o]);
        std::fflush(stdout);
    }
    std::printf("allocations %ld\n", allocations);
    return 0;
}
