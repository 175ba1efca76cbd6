// The command-line tool: the bundled pair end to end, and one clear line for each bad input.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "tool_support.h"

namespace {

namespace fs = std::filesystem;

using duolux::test::ToolRun;
using duolux::test::runTool;

// Gives each test a folder of its own, named after the process and the running test, and path()
// places inputs and outputs inside it. The two sample pictures are read straight from the source
// tree, outside that folder, so TearDown leaves them alone.
class ToolTest : public testing::Test {
protected:
    void SetUp() override {
        dir = duolux::test::scratchFolder("duolux_tool_");
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    // Repeats one byte value `bytes` times; read as an NV21 frame this is a flat picture without
    // texture. The stream is a temporary that closes at the end of its statement, so the file is
    // complete on disk before its path is returned.
    std::string writeRaw(const std::string& name, size_t bytes, unsigned char value) const {
        std::ofstream(path(name), std::ios::binary) << std::string(bytes, char(value));
        return path(name);
    }

    // cv::Mat takes rows before columns, so the picture is 64 wide and 48 high, which is how the
    // size message in the table below prints it.
    std::string smallPicture() const {
        cv::imwrite(path("small.png"), cv::Mat(48, 64, CV_8UC3, cv::Scalar(80, 120, 160)));
        return path("small.png");
    }

    fs::path dir;
    const std::string ambient = std::string(DUOLUX_SOURCE_DIR) + "/data/ambient.jpg";
    const std::string flash = std::string(DUOLUX_SOURCE_DIR) + "/data/flash.jpg";
};

TEST_F(ToolTest, FusesTheSamplePairAndWritesBothPictures) {
    const ToolRun run = runTool(ambient + " " + flash + " " + path("out.png") + " --side-by-side " +
                            path("sbs.png"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // rfind with position 0 can match only at the very start, so the outcome has to be the first
    // line printed and not merely appear somewhere in the output.
    EXPECT_EQ(run.output.rfind("fused\n", 0), 0u) << run.output;
    EXPECT_NE(run.output.find("rectangle x="), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("time "), std::string::npos) << run.output;
    EXPECT_GT(fs::file_size(path("out.png")), 1000u);
    EXPECT_GT(fs::file_size(path("sbs.png")), fs::file_size(path("out.png")));
}

// Two flat frames give the registration nothing to match, so it fails, yet the tool exits with 0
// and still writes a frame: a failed registration is a reported outcome, not an error.
TEST_F(ToolTest, RawFramesRoundTrip) {
    // 16 x 12 NV21: 192 luma bytes and 96 chroma bytes.
    const std::string a = writeRaw("a.nv21", 288, 90), f = writeRaw("f.nv21", 288, 120);
    const ToolRun run = runTool("--size 16x12 " + a + " " + f + " " + path("o.nv21"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("registration failed"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("rectangle x=0 y=0 width=16 height=8"), std::string::npos)
        << run.output;
    // The file has the size of the reported rectangle, not of the input: 16 x 8 luma bytes and
    // half as many chroma bytes, 128 + 64 = 192 instead of 288.
    EXPECT_EQ(fs::file_size(path("o.nv21")), 16u * 8 + 16u * 4);
}

// Each input is meant to be right in everything but the point under test, so that the expected
// message can come only from the check that the case is named after.
TEST_F(ToolTest, BadInputGetsOneLineAndAFailure) {
    struct Case {
        const char* name;
        std::string arguments;
        const char* message;
    };
    const std::string a = writeRaw("a.nv21", 288, 90), f = writeRaw("f.nv21", 288, 120);
    // One byte short of the 288 that a 16 x 12 frame needs.
    const std::string shorter = writeRaw("short.nv21", 287, 1);
    // 36 + 18 = 54 bytes is exactly a 6 x 6 NV21 frame, so the length check passes and the lower
    // limit on the frame size has to answer.
    const std::string tinyA = writeRaw("ta.nv21", 6 * 6 + 6 * 3, 90);
    const std::string tinyF = writeRaw("tf.nv21", 6 * 6 + 6 * 3, 90);
    const std::string emptyFolder = path("empty"), loneFolder = path("lone");
    fs::create_directories(emptyFolder);
    fs::create_directories(loneFolder);
    fs::copy_file(ambient, loneFolder + "/hall_ambient.jpg");
    const std::string badList = path("bad.txt"), missingList = path("missing.txt");
    std::ofstream(badList) << "# ambient flash\n" << ambient << "\n";
    // The third word names the pair, and the expected message begins with that name instead of the
    // path.
    std::ofstream(missingList) << "none_ambient.jpg " << flash << " gone\n";
    // Some rows also pin the order of the checks. "explain into an input" names a regular file as
    // the folder, so the overwrite check must come before the attempt to create it; "side-by-side
    // in a batch" passes the empty folder, so the option must be refused before the search for
    // pairs.
    const Case cases[] = {
        {"missing file", path("none.jpg") + " " + flash + " " + path("o.png"), "no such file"},
        {"unreadable image", a + " " + flash + " " + path("o.png"), "cannot read"},
        {"raw of the wrong length", "--size 16x12 " + a + " " + shorter + " " + path("o.nv21"),
         "bytes, but a 16x12 NV21 frame has 288"},
        {"different sizes", ambient + " " + smallPicture() + " " + path("o.png"),
         "the frames differ in size: 600x400 and 64x48"},
        {"frame too small", "--size 6x6 " + tinyA + " " + tinyF + " " + path("o.nv21"),
         "too small"},
        {"output is an input", ambient + " " + flash + " " + flash, "would overwrite an input"},
        {"side-by-side is an input",
         ambient + " " + flash + " " + path("o.png") + " --side-by-side " + ambient,
         "would overwrite an input"},
        {"bad size", "--size 16by12 " + a + " " + f + " " + path("o.nv21"), "bad --size"},
        {"bad params", "--params 1,2,3 " + ambient + " " + flash + " " + path("o.png"),
         "bad --params"},
        {"too few arguments", ambient + " " + flash, "expected AMBIENT FLASH OUT"},
        {"several tuning sets without pages",
         "--params 1,1,0.2,1.1 --params 1,1,0.5,1.1 " + ambient + " " + flash + " " + path("o.png"),
         "--params more than once needs --explain"},
        {"explain without frames", "--explain " + path("pages"),
         "expected AMBIENT FLASH [OUT], or one FOLDER or LIST"},
        {"explain into an input", "--explain " + flash + " " + ambient + " " + flash,
         "would overwrite an input"},
        {"explain into a file", "--explain " + a + " " + ambient + " " + flash,
         "cannot create the folder"},
        {"batch from nothing", "--explain " + path("pages") + " " + path("nowhere"),
         "no such folder or list file"},
        {"folder without pairs", "--explain " + path("pages") + " " + emptyFolder, "no pairs in"},
        {"ambient without flash", "--explain " + path("pages") + " " + loneFolder,
         "no flash frame beside"},
        {"malformed list", "--explain " + path("pages") + " " + badList,
         "bad.txt:2: expected AMBIENT FLASH [NAME]"},
        {"list of a missing file", "--explain " + path("pages") + " " + missingList,
         "gone: no such file"},
        {"side-by-side in a batch",
         "--explain " + path("pages") + " --side-by-side " + path("s.png") + " " + emptyFolder,
         "--side-by-side takes one pair"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.arguments);
        // Exactly 1 is required: a crash or a tool that could not be started gives another code
        // from runCommand, so neither can pass as a refusal.
        EXPECT_EQ(run.exitCode, 1) << c.name << ": " << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << ": " << run.output;
    }
}

}  // namespace
