// Running the command-line tools from a test: the command's exit code and everything it printed.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace duolux::test {

struct ToolRun {
    int exitCode;
    std::string output;
};

// Runs `command` through the shell with stderr joined to stdout.
inline ToolRun runCommand(const std::string& command) {
    ToolRun run{-1, ""};
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
        const int status = pclose(pipe);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return run;
}

// A scratch folder for the running test, unique to this process: suites of several build trees
// may run side by side on one machine.
inline std::filesystem::path scratchFolder(const std::string& prefix) {
    return std::filesystem::temp_directory_path() /
           (prefix + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
}

inline ToolRun runTool(const std::string& arguments) {
    return runCommand(std::string(DUOLUX_FUSE) + " " + arguments);
}

}  // namespace duolux::test
