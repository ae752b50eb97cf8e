// GPU choice rules over plain device descriptors.
#include <gtest/gtest.h>

#include "render/vulkan/DeviceSelection.h"

namespace halvek {
namespace {

// These values are those of VkPhysicalDeviceType (1 integrated, 2 discrete, 3 virtual, 4 CPU),
// which gpuTypeScore ranks.
constexpr std::uint32_t kIntegrated = 1;
constexpr std::uint32_t kDiscrete = 2;
constexpr std::uint32_t kCpu = 4;

// The descriptor built here passes every presentation requirement (both queue families 0, all
// three flags true); tests then spoil one field at a time. The default vendor 0x10DE is the one
// the group test treats as NVIDIA.
GpuDescriptor gpu(std::string name, std::uint32_t type, std::uint32_t dimension, std::uint32_t vendor = 0x10DE) {
    GpuDescriptor d;
    d.name = std::move(name);
    d.vendorId = vendor;
    d.deviceType = type;
    d.maxImageDimension2D = dimension;
    d.graphicsFamily = 0;
    d.presentFamily = 0;
    d.hasRequiredExtensions = true;
    d.hasSurfaceFormat = true;
    d.hasPresentMode = true;
    return d;
}

TEST(DeviceSelection, TypeScores) {
    EXPECT_EQ(gpuTypeScore(kDiscrete), 10000u);
    EXPECT_EQ(gpuTypeScore(kIntegrated), 5000u);
    // Type 3 scores between integrated and CPU; any type outside 1 to 4, such as 0 or 99, scores
    // 0.
    EXPECT_EQ(gpuTypeScore(3), 2000u);
    EXPECT_EQ(gpuTypeScore(kCpu), 100u);
    EXPECT_EQ(gpuTypeScore(0), 0u);
    EXPECT_EQ(gpuTypeScore(99), 0u);
}

// Each case removes exactly one requirement. The spoiled discrete GPU must then be skipped in
// favour of the CPU fallback at index 1, even though it would outrank it on type and dimension.
TEST(DeviceSelection, PresentationTests) {
    struct Case {
        const char* what;
        void (*spoil)(GpuDescriptor&);
    };
    const Case cases[] = {
        {"no graphics family", [](GpuDescriptor& d) { d.graphicsFamily.reset(); }},
        {"no present family", [](GpuDescriptor& d) { d.presentFamily.reset(); }},
        {"no swapchain extension", [](GpuDescriptor& d) { d.hasRequiredExtensions = false; }},
        {"no surface format", [](GpuDescriptor& d) { d.hasSurfaceFormat = false; }},
        {"no present mode", [](GpuDescriptor& d) { d.hasPresentMode = false; }},
    };
    EXPECT_TRUE(gpuCanPresent(gpu("ok", kDiscrete, 16384)));
    for (const auto& c : cases) {
        GpuDescriptor d = gpu("x", kDiscrete, 16384);
        c.spoil(d);
        EXPECT_FALSE(gpuCanPresent(d)) << c.what;
        // A forced index of -1 and a null environment value mean no override.
        const GpuChoice choice = chooseSingleGpu({d, gpu("fallback", kCpu, 4096)}, -1, nullptr);
        ASSERT_TRUE(choice.index) << c.what;
        EXPECT_EQ(*choice.index, 1u) << c.what;
    }
}

// The expected indices agree with ranking by type score plus maxImageDimension2D. For example,
// integrated 5000 + 16384 = 21384 loses to discrete 10000 + 12000 = 22000, while integrated 5000 +
// 32768 = 37768 beats discrete 10000 + 8192 = 18192. Ties keep the earlier device.
TEST(DeviceSelection, AutomaticChoice) {
    struct Case {
        const char* what;
        std::vector<GpuDescriptor> gpus;
        std::size_t expected;
    };
    const std::vector<Case> cases = {
        {"discrete beats integrated with a smaller dimension",
         {gpu("igpu", kIntegrated, 16384), gpu("dgpu", kDiscrete, 12000)}, 1},
        {"integrated wins when the dimension gap exceeds 5000",
         {gpu("igpu", kIntegrated, 32768), gpu("dgpu", kDiscrete, 8192)}, 0},
        {"two identical GPUs: the first wins", {gpu("a", kDiscrete, 16384), gpu("b", kDiscrete, 16384)}, 0},
        {"a CPU device is still chosen alone", {gpu("llvmpipe", kCpu, 16384)}, 0},
    };
    for (const auto& c : cases) {
        const GpuChoice choice = chooseSingleGpu(c.gpus, -1, nullptr);
        ASSERT_TRUE(choice.index) << c.what;
        EXPECT_EQ(*choice.index, c.expected) << c.what;
        EXPECT_EQ(choice.status, "Single GPU / no compatible linked Vulkan device group") << c.what;
        // An automatic choice writes no log lines at all.
        EXPECT_TRUE(choice.outLines.empty()) << c.what;
        EXPECT_TRUE(choice.errLines.empty()) << c.what;
    }
}

TEST(DeviceSelection, NothingPresentable) {
    GpuDescriptor d = gpu("x", kDiscrete, 16384);
    d.presentFamily.reset();
    // With no presentable device, the index stays empty and exactly one error line explains why.
    const GpuChoice choice = chooseSingleGpu({d}, -1, nullptr);
    EXPECT_FALSE(choice.index);
    ASSERT_EQ(choice.errLines.size(), 1u);
    EXPECT_EQ(choice.errLines[0], "No Vulkan GPU satisfies graphics/present/swapchain requirements");
}

// The broken GPU at index 2 has the largest dimension but cannot present, so automatic choice
// lands on index 0. A forced index out of range falls back silently. An out-of-range environment
// index warns. A leading space and trailing text after the digits are accepted, while "-1" and
// text without digits are rejected. A valid forced index overrides the environment, so "0" there
// is ignored.
TEST(DeviceSelection, ForcedIndexAndEnvironment) {
    const std::string envFallback =
        "[Renderer] HALVEK_VULKAN_GPU_INDEX is invalid or adapter cannot present; falling back to auto selection";
    const std::string forcedFallback = "[Renderer] forcedGpuIndex cannot present; falling back to auto selection";
    GpuDescriptor broken = gpu("broken", kDiscrete, 32768);
    broken.hasSurfaceFormat = false;
    const std::vector<GpuDescriptor> gpus = {gpu("big", kDiscrete, 16384), gpu("small", kIntegrated, 8192), broken};

    struct Case {
        const char* what;
        std::int32_t forced;
        const char* env;
        std::size_t expected;
        std::string status;
        std::vector<std::string> out;
        std::vector<std::string> err;
    };
    const std::string autoStatus = "Single GPU / no compatible linked Vulkan device group";
    const std::vector<Case> cases = {
        {"default forces nothing", -1, nullptr, 0, autoStatus, {}, {}},
        {"forced index in range", 1, nullptr, 1, "Forced Vulkan adapter #1 / single GPU",
         {"[Renderer] Forced Vulkan GPU index 1: small"}, {}},
        {"forced index out of range is ignored silently", 7, nullptr, 0, autoStatus, {}, {}},
        {"forced GPU that cannot present", 2, nullptr, 0, autoStatus, {}, {forcedFallback}},
        {"environment index", -1, "1", 1, "Forced Vulkan adapter #1 / single GPU",
         {"[Renderer] Forced Vulkan GPU index 1: small"}, {}},
        {"environment index with trailing text", -1, " 1abc", 1, "Forced Vulkan adapter #1 / single GPU",
         {"[Renderer] Forced Vulkan GPU index 1: small"}, {}},
        {"environment index past the list", -1, "3", 0, autoStatus, {}, {envFallback}},
        {"negative environment index", -1, "-1", 0, autoStatus, {}, {envFallback}},
        {"environment text without digits", -1, "gpu", 0, autoStatus, {}, {envFallback}},
        {"environment GPU that cannot present", -1, "2", 0, autoStatus, {}, {envFallback}},
        {"forced index wins over the environment", 1, "0", 1, "Forced Vulkan adapter #1 / single GPU",
         {"[Renderer] Forced Vulkan GPU index 1: small"}, {}},
    };
    for (const auto& c : cases) {
        const GpuChoice choice = chooseSingleGpu(gpus, c.forced, c.env);
        ASSERT_TRUE(choice.index) << c.what;
        EXPECT_EQ(*choice.index, c.expected) << c.what;
        EXPECT_EQ(choice.status, c.status) << c.what;
        EXPECT_EQ(choice.outLines, c.out) << c.what;
        EXPECT_EQ(choice.errLines, c.err) << c.what;
    }
}

TEST(DeviceSelection, SingleGpuWithEnvironmentIndexOne) {
    // With a single device, environment index 1 is past the list: the warning is emitted and index
    // 0 is still chosen.
    const GpuChoice choice = chooseSingleGpu({gpu("llvmpipe", kCpu, 16384)}, -1, "1");
    ASSERT_TRUE(choice.index);
    EXPECT_EQ(*choice.index, 0u);
    ASSERT_EQ(choice.errLines.size(), 1u);
    EXPECT_NE(choice.errLines[0].find("HALVEK_VULKAN_GPU_INDEX is invalid"), std::string::npos);
}

// A group is a candidate only with at least two members of one vendor, NVIDIA (0x10DE) or AMD
// (0x1002). All members must be presentable and share a present family. More members win, equal
// groups keep the first, and the description joins member names with " + ".
TEST(DeviceSelection, DeviceGroups) {
    const auto amd = [](const char* name, std::uint32_t type = kDiscrete) { return gpu(name, type, 16384, 0x1002); };
    const auto nv = [](const char* name) { return gpu(name, kDiscrete, 16384, 0x10DE); };
    GpuDescriptor otherFamily = nv("nv-b");
    // The other members report present family 0, so family 1 differs from them.
    otherFamily.presentFamily = 1;
    GpuDescriptor noFormat = nv("nv-c");
    noFormat.hasSurfaceFormat = false;

    struct Case {
        const char* what;
        std::vector<GpuGroupDescriptor> groups;
        std::optional<std::size_t> expected;
        std::string description;
    };
    const std::vector<Case> cases = {
        {"single GPUs are no group", {{{nv("a")}}, {{amd("b")}}}, std::nullopt, ""},
        {"an Intel pair is no candidate", {{{gpu("i1", kDiscrete, 16384, 0x8086), gpu("i2", kDiscrete, 16384, 0x8086)}}},
         std::nullopt, ""},
        {"NVIDIA pair", {{{nv("nv-a"), nv("nv-b")}}}, 0, "NVIDIA SLI-compatible Vulkan device group: nv-a + nv-b"},
        {"AMD pair", {{{amd("r1"), amd("r2")}}}, 0, "AMD CrossFire-compatible Vulkan device group: r1 + r2"},
        {"mixed vendors drop the group", {{{nv("nv-a"), amd("r2")}}}, std::nullopt, ""},
        {"different present family drops the group", {{{nv("nv-a"), otherFamily}}}, std::nullopt, ""},
        {"a member without surface formats drops the group", {{{nv("nv-a"), noFormat}}}, std::nullopt, ""},
        {"three GPUs beat two", {{{nv("a"), nv("b")}}, {{nv("c"), nv("d"), nv("e")}}}, 1,
         "NVIDIA SLI-compatible Vulkan device group: c + d + e"},
        {"equal groups: the first wins", {{{amd("a"), amd("b")}}, {{amd("c"), amd("d")}}}, 0,
         "AMD CrossFire-compatible Vulkan device group: a + b"},
    };
    for (const auto& c : cases) {
        const GroupChoice choice = chooseDeviceGroup(c.groups);
        EXPECT_EQ(choice.index, c.expected) << c.what;
        EXPECT_EQ(choice.description, c.description) << c.what;
    }
}

} // namespace
} // namespace halvek
