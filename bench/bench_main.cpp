#include <benchmark/benchmark.h>

#include <cstring>

// The measurement of bench_pair_memory.cpp that runs in a child process of its own.
int freshCallProbe(const char* sizeIndex);

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--fresh-call-probe") == 0)
        return freshCallProbe(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
