// halvek-cli pieces in process: JSON escaping, number text, project file, doctor with stand-in GPUs.
#include "cli/CliMain.h"
#include "cli/JsonText.h"
#include "cli/ProjectFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>

using namespace halvek;
using namespace halvek::cli;

TEST(CliJsonText, EscapesAndNumbers) {
    // Tab, newline, CR, quote and backslash get their short JSON escapes.
    EXPECT_EQ(jsonEscape("a\tb\nc\rd\"e\\f"), "a\\tb\\nc\\rd\\\"e\\\\f");
    EXPECT_EQ(jsonEscape(std::string("x\x01y\x1f", 4)), "x\\u0001y\\u001f");
    // Valid UTF-8 sequences of two, three and four bytes pass through unchanged.
    EXPECT_EQ(jsonEscape("\xc5\xbelu\xc5\xa5 \xe2\x82\xac \xf0\x9f\x99\x82 \xc2\xa0"),
              "\xc5\xbelu\xc5\xa5 \xe2\x82\xac \xf0\x9f\x99\x82 \xc2\xa0");
    // DEL and C1 controls are escaped like C0 ones; bytes that are not UTF-8
    // (JSON text must be) become U+FFFD, each on its own.
    EXPECT_EQ(jsonEscape(std::string("\x7f\xc2\x9b" "1m\xc2\x85\0", 8)), "\\u007f\\u009b1m\\u0085\\u0000");
    // Each invalid byte gets its own U+FFFD: a lone 0x9b gives one, a two-byte lead followed by a
    // space gives one, a three-byte sequence cut after two bytes gives two, the three-byte
    // encoding of a surrogate gives three, and 0xff gives one.
    EXPECT_EQ(jsonEscape("\x9b" "1m \xc5 \xe2\x82 \xed\xa0\x80 \xff"),
              "\\ufffd1m \\ufffd \\ufffd\\ufffd \\ufffd\\ufffd\\ufffd \\ufffd");

    // Up to six significant digits, no trailing zeros, a two-digit exponent for a million and up
    // or for small values such as 1e-5, and negative zero keeps its sign; so 1234567 rounds to
    // 1.23457e+06 while 100000 stays whole.
    const struct {
        float value;
        const char* text;
    } numbers[] = {{0.0f, "0"},          {1.5f, "1.5"},      {-2.0f, "-2"},      {0.1f, "0.1"},
                   {100000.0f, "100000"}, {1e6f, "1e+06"},    {1234567.0f, "1.23457e+06"},
                   {1e-5f, "1e-05"},      {-0.0f, "-0"}};
    for (const auto& n : numbers) EXPECT_EQ(formatNumber(n.value), n.text);
    // JSON has no infinity or NaN, so the JSON form writes null for them and the plain text for
    // finite values.
    EXPECT_EQ(formatJsonNumber(std::numeric_limits<float>::infinity()), "null");
    EXPECT_EQ(formatJsonNumber(std::nanf("")), "null");
    EXPECT_EQ(formatJsonNumber(2.5f), "2.5");
}

// Runs the CLI in process inside a temporary folder.
class CliInFolder : public ::testing::Test {
protected:
    // The CLI resolves relative paths, such as the project file, against the working directory, so
    // each test runs inside its own temporary folder; dir_ exists before SetUp runs.
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    // Restoring the old directory lets later tests run where they started, and happens before dir_
    // is destroyed.
    void TearDown() override { std::filesystem::current_path(previous_); }

    // Clears both streams so each check sees only this run's output; the default probe reports
    // Landlock ABI 7 with seccomp, for which doctor names nothing missing.
    int run(const std::vector<std::string>& args, const GpuProbe& probe,
            const platform::ConfinementProbe& confinement = [] { return platform::ConfinementSupport{7, true}; }) {
        out_.str("");
        err_.str("");
        return runCli(args, probe, {out_, err_}, confinement);
    }
    // Writes the file at kProjectFilePath in the temporary folder, the path doctor and project
    // info read.
    void writeProject(const std::string& text) { test::writeFile(dir_ / kProjectFilePath, text); }

    test::TempDir dir_;
    std::filesystem::path previous_;
    std::ostringstream out_, err_;
};

TEST_F(CliInFolder, DoctorWithStandInGpus) {
    // Probe lambdas with fixed results: none finds no GPU, two finds two names, one holding a
    // quote, and failing returns code -9 with no names.
    const GpuProbe none = [] { return GpuProbeResult{}; };
    const GpuProbe two = [] { return GpuProbeResult{0, {"GPU \"A\"", "GPU B"}}; };
    const GpuProbe failing = [] { return GpuProbeResult{-9, {}}; };

    // Without a project file doctor exits 2 even with GPUs; the text lists each GPU indented under
    // the count.
    EXPECT_EQ(run({"doctor"}, two), 2);
    EXPECT_EQ(out_.str(), "[OK] Vulkan loader\n[OK] Vulkan GPUs: 2\n     GPU \"A\"\n     GPU B\n[FAIL] Ferrowind manifest\n"
                          "[OK] Import worker confinement: Landlock ABI 7, seccomp\n");
    EXPECT_EQ(run({"doctor", "--json"}, two), 2);
    EXPECT_EQ(out_.str(),
              "{\"ok\":false,\"vulkan_loader\":true,\"gpu_count\":2,\"gpus\":[\"GPU \\\"A\\\"\",\"GPU B\"],"
              "\"ferrowind_manifest\":false,\"import_worker_landlock_abi\":7,\"import_worker_seccomp\":true,"
              "\"import_worker_confinement_missing\":\"\"}\n");

    // When the probe fails, JSON gives only the instance failure, and the text form writes it to
    // stderr alone.
    EXPECT_EQ(run({"doctor", "--json"}, failing), 2);
    EXPECT_EQ(out_.str(), "{\"ok\":false,\"vulkan_instance\":false,\"code\":-9}\n");
    EXPECT_EQ(run({"doctor"}, failing), 2);
    EXPECT_EQ(err_.str(), "[FAIL] Vulkan instance: -9\n");
    EXPECT_EQ(out_.str(), "");

    writeProject("FWPROJECT 1\n");
    // With a project file and no GPU, the GPU line is a warning and the exit code 0, while JSON
    // gives ok false; ok is true once a GPU is also found, as the last check shows.
    EXPECT_EQ(run({"doctor"}, none), 0);
    EXPECT_EQ(out_.str(), "[OK] Vulkan loader\n[WARN] Vulkan GPUs: 0\n[OK] Ferrowind manifest\n"
                          "[OK] Import worker confinement: Landlock ABI 7, seccomp\n");
    EXPECT_EQ(run({"doctor", "--json"}, none), 0);
    EXPECT_EQ(out_.str(),
              "{\"ok\":false,\"vulkan_loader\":true,\"gpu_count\":0,\"gpus\":[],\"ferrowind_manifest\":true,"
              "\"import_worker_landlock_abi\":7,\"import_worker_seccomp\":true,\"import_worker_confinement_missing\":\"\"}\n");
    EXPECT_EQ(run({"doctor", "--json"}, two), 0);
    EXPECT_NE(out_.str().find("\"ok\":true"), std::string::npos);
}

// A kernel without some of the workers' confinement is warned of; the
// machine still passes, since models are imported all the same.
TEST_F(CliInFolder, DoctorSaysWhichConfinementIsMissing) {
    writeProject("FWPROJECT 1\n");
    const GpuProbe one = [] { return GpuProbeResult{0, {"x"}}; };
    // Each case pairs a probe result with its expected line and missing text; from ABI 2 to 5 the
    // missing Landlock features shrink, ABI 0 means no Landlock, and seccomp false adds its own
    // entry.
    const struct {
        platform::ConfinementSupport support;
        const char* line;
        const char* missing;
    } cases[] = {
        {{0, false}, "[WARN] Import worker confinement: models are imported without Landlock (this kernel has none), "
                     "seccomp (this kernel has none)\n",
         "Landlock (this kernel has none), seccomp (this kernel has none)"},
        {{3, true}, "[WARN] Import worker confinement: models are imported without Landlock's network rules, device "
                    "ioctl rule and scoping of signals and abstract sockets (the kernel's Landlock ABI 3 has none)\n",
         "Landlock's network rules, device ioctl rule and scoping of signals and abstract sockets (the kernel's "
         "Landlock ABI 3 has none)"},
        {{2, true}, "[WARN] Import worker confinement: models are imported without Landlock's rule against emptying "
                    "files, network rules, device ioctl rule and scoping of signals and abstract sockets (the "
                    "kernel's Landlock ABI 2 has none)\n",
         "Landlock's rule against emptying files, network rules, device ioctl rule and scoping of signals and "
         "abstract sockets (the kernel's Landlock ABI 2 has none)"},
        {{5, true}, "[WARN] Import worker confinement: models are imported without Landlock's scoping of signals and "
                    "abstract sockets (the kernel's Landlock ABI 5 has none)\n",
         "Landlock's scoping of signals and abstract sockets (the kernel's Landlock ABI 5 has none)"},
        {{0, true}, "[WARN] Import worker confinement: models are imported without Landlock (this kernel has none)\n",
         "Landlock (this kernel has none)"},
        {{6, false}, "[WARN] Import worker confinement: models are imported without seccomp (this kernel has none)\n",
         "seccomp (this kernel has none)"},
    };
    for (const auto& c : cases) {
        // The probe captures the case by reference, valid for the iteration that calls it.
        const auto probe = [&] { return c.support; };
        // A warning alone does not fail doctor: the exit code stays 0.
        EXPECT_EQ(run({"doctor"}, one, probe), 0);
        EXPECT_EQ(out_.str(), std::string("[OK] Vulkan loader\n[OK] Vulkan GPUs: 1\n     x\n[OK] Ferrowind manifest\n") +
                                  c.line);
        EXPECT_EQ(run({"doctor", "--json"}, one, probe), 0);
        // JSON gives the raw ABI number, the seccomp flag and the same missing text the warning
        // line ends with.
        EXPECT_NE(out_.str().find(std::string("\"import_worker_landlock_abi\":") + std::to_string(c.support.landlockAbi) +
                                  ",\"import_worker_seccomp\":" + (c.support.seccomp ? "true" : "false") +
                                  ",\"import_worker_confinement_missing\":\"" + c.missing + "\"}"),
                  std::string::npos)
            << out_.str();
    }
}

TEST_F(CliInFolder, DoctorCountsAFolderAsTheManifest) {
    // A folder at the project file's path satisfies doctor's manifest check, though project info
    // refuses it below.
    std::filesystem::create_directories(dir_ / kProjectFilePath);
    EXPECT_EQ(run({"doctor"}, [] { return GpuProbeResult{0, {"x"}}; }), 0);
}

TEST_F(CliInFolder, ProjectInfoTable) {
    // Keys come out in byte order, so Beta sorts before alpha; CRLF endings are stripped, each
    // line splits at its first =, empty keys and values and surrounding spaces are kept, lines
    // without = and blank lines are skipped, and a repeated key keeps its first value. The header
    // must be exactly FWPROJECT 1, alone or followed by a line break; a CR without a following
    // line feed stays in a value and is shown escaped.
    const struct {
        const char* file;
        int code;
        const char* text;
        const char* json;
        const char* err;
    } cases[] = {
        {"FWPROJECT 1\nzeta=1\nalpha=2\nBeta=3\n", 0, "Beta=3\nalpha=2\nzeta=1\n",
         "{\"Beta\":\"3\",\"alpha\":\"2\",\"zeta\":\"1\"}\n", ""},
        {"FWPROJECT 1\r\na=b=c\r\n=x\r\nkey=\r\n k = v \r\nnoequals\r\n\r\na=second", 0,
         "=x\n k = v \na=b=c\nkey=\n",
         "{\"\":\"x\",\" k \":\" v \",\"a\":\"b=c\",\"key\":\"\"}\n", ""},
        {"FWPROJECT 1", 0, "", "{}\n", ""},
        {"FWPROJECT 1 \nk=v\n", 2, "", "", "Invalid project header: games/ferrowind/project.fwproj\n"},
        {"FWPROJECT 2\n", 2, "", "", "Invalid project header: games/ferrowind/project.fwproj\n"},
        {"", 2, "", "", "Invalid project header: games/ferrowind/project.fwproj\n"},
        {"FWPROJECT 1\r", 2, "", "", "Invalid project header: games/ferrowind/project.fwproj\n"},
        {"FWPROJECT 1\nk=v\r", 0, "k=v\\r\n", "{\"k\":\"v\\r\"}\n", ""},
        {"FWPROJECT 1\nq=\"\\\n", 0, "q=\"\\\n", "{\"q\":\"\\\"\\\\\"}\n", ""},
    };
    // Project info does not need a GPU, so an empty result serves.
    const GpuProbe unused = [] { return GpuProbeResult{}; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Each case overwrites the same file, and both text and JSON forms run against it.
        writeProject(c.file);
        EXPECT_EQ(run({"project", "info"}, unused), c.code);
        EXPECT_EQ(out_.str(), c.text);
        EXPECT_EQ(err_.str(), c.err);
        EXPECT_EQ(run({"project", "info", "--json"}, unused), c.code);
        EXPECT_EQ(out_.str(), c.json);
        EXPECT_EQ(err_.str(), c.err);
    }
    // A missing file and a folder at its path give the same cannot-open error and exit 2.
    std::filesystem::remove(dir_ / kProjectFilePath);
    EXPECT_EQ(run({"project", "info"}, unused), 2);
    EXPECT_EQ(err_.str(), "Cannot open project: games/ferrowind/project.fwproj\n");
    // A folder of that name is no project file either.
    std::filesystem::create_directories(dir_ / kProjectFilePath);
    EXPECT_EQ(run({"project", "info"}, unused), 2);
    EXPECT_EQ(err_.str(), "Cannot open project: games/ferrowind/project.fwproj\n");
    std::filesystem::remove(dir_ / kProjectFilePath);
}
