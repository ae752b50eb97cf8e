// Validation hook, window capture and colour helpers of the GPU tests.
#include "tests/render/vulkan/GpuFixture.h"

#include <SDL2/SDL_syswm.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tests/support/TempDir.h"

namespace halvek::test {

// Validation reporting is switched on and its counters cleared before each test, so TearDown sees
// only errors raised while this test ran.
void GpuTest::SetUp() {
    ValidationMonitor::enable(true);
    ValidationMonitor::reset();
}

// A non-fatal expectation: any validation error recorded since SetUp fails the test and quotes the
// most recent message.
void GpuTest::TearDown() {
    EXPECT_EQ(ValidationMonitor::errorCount(), 0u) << "last validation error: " << ValidationMonitor::lastError();
}

RenderBackendConfig GpuTest::smallConfig(std::uint32_t width, std::uint32_t height) {
    RenderBackendConfig config;
    config.title = "Halvek GPU test";
    config.width = width;
    config.height = height;
    config.frameRateLimit = 0;
    config.workerThreads = 1;
    return config;
}

std::unique_ptr<VulkanContext> GpuTest::startBackend(const RenderBackendConfig& config) {
    auto context = std::make_unique<VulkanContext>();
    if (!context->initialize(config)) {
        ADD_FAILURE() << "backend failed to initialise";
        return nullptr;
    }
    return context;
}

namespace {
// Reads four bytes as one unsigned 32-bit value, most significant first; the caller must keep
// offset + 3 inside data. Example: bytes 00 00 01 02 give 258.
std::uint32_t readBig32(const std::string& data, std::size_t offset) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(data[offset])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(data[offset + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(data[offset + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(data[offset + 3]));
}

// Scales the bits of pixel under mask to 0..255: the loop counts the mask's trailing zeros, then
// value * 255 / maximum truncates. Example: mask 0x1F has maximum 31, so value 16 gives 4080 / 31
// = 131. A zero mask returns 0 before the loop, which would otherwise never end.
int channel(std::uint32_t pixel, std::uint32_t mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    const std::uint32_t value = (pixel & mask) >> shift;
    const std::uint32_t maximum = mask >> shift;
    return static_cast<int>(value * 255u / maximum);
}
} // namespace

bool captureWindow(const VulkanContext& context, Screenshot& shot, std::string& error) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    // Only an X11 window has an id xwd can capture; a failed query or any other window system ends
    // here.
    if (!SDL_GetWindowWMInfo(context.window(), &info) || info.subsystem != SDL_SYSWM_X11) {
        error = "no X11 window";
        return false;
    }
    TempDir dir;
    const auto file = dir.path() / "window.xwd";
    const std::string command =
        "xwd -silent -id " + std::to_string(static_cast<unsigned long>(info.info.x11.window)) + " -out '" +
        file.string() + "'";
    const CommandResult result = runCommand(command, true);
    if (result.exitCode != 0) {
        error = "xwd failed: " + result.output;
        return false;
    }
    const std::string data = readFile(file);
    // Every header field read below lies within the first 80 bytes, so this length check keeps
    // readBig32 inside data.
    if (data.size() < 100) {
        error = "short xwd file";
        return false;
    }
    const std::uint32_t headerSize = readBig32(data, 0);
    const std::uint32_t format = readBig32(data, 8);
    const std::uint32_t width = readBig32(data, 16);
    const std::uint32_t height = readBig32(data, 20);
    const std::uint32_t byteOrder = readBig32(data, 28);
    const std::uint32_t bitsPerPixel = readBig32(data, 44);
    const std::uint32_t bytesPerLine = readBig32(data, 48);
    const std::uint32_t redMask = readBig32(data, 56);
    const std::uint32_t greenMask = readBig32(data, 60);
    const std::uint32_t blueMask = readBig32(data, 64);
    const std::uint32_t colours = readBig32(data, 76);
    // Only format 2 with 3 or 4 bytes a pixel is decoded; any other layout is refused.
    if (format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24)) {
        error = "unexpected xwd pixel format";
        return false;
    }
    // Pixel data starts after the header and the colour entries, 12 bytes each; the check below
    // makes sure all height rows of bytesPerLine bytes are present.
    const std::size_t start = headerSize + static_cast<std::size_t>(colours) * 12;
    if (data.size() < start + static_cast<std::size_t>(bytesPerLine) * height) {
        error = "truncated xwd image";
        return false;
    }
    shot.width = static_cast<int>(width);
    shot.height = static_cast<int>(height);
    shot.pixels.assign(static_cast<std::size_t>(width) * height, Rgb{});
    const std::uint32_t bytes = bitsPerPixel / 8;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t at = start + static_cast<std::size_t>(y) * bytesPerLine + static_cast<std::size_t>(x) * bytes;
            std::uint32_t pixel = 0;
            for (std::uint32_t k = 0; k < bytes; ++k) {
                const auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + k]));
                // byteOrder 0 puts the first byte lowest: bytes 11 22 33 44 give 0x44332211, while
                // any other value gives 0x11223344.
                pixel |= byteOrder == 0 ? byte << (8 * k) : byte << (8 * (bytes - 1 - k));
            }
            shot.pixels[static_cast<std::size_t>(y) * width + x] =
                Rgb{channel(pixel, redMask), channel(pixel, greenMask), channel(pixel, blueMask)};
        }
    }
    return true;
}

// The sRGB transfer curve, clamped and then rounded: linear 0.5 gives about 0.7354, times 255 is
// 187.5, rounded to 188. Negative input gives 0 and anything above 1 gives 255.
int srgbByte(float linear) {
    const double v = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

bool near(const Rgb& a, const Rgb& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string describe(const Rgb& c) {
    std::string text = "(";
    text += std::to_string(c.r);
    text += ", ";
    text += std::to_string(c.g);
    text += ", ";
    text += std::to_string(c.b);
    text += ")";
    return text;
}

// The perspective divide maps clip space to 0..width and 0..height with neither axis flipped, so a
// point at the centre of clip space lands at (80, 60) in a 160 x 120 picture.
bool projectToPixel(const glm::mat4& viewProjection, glm::vec3 point, int width, int height, int& x, int& y) {
    const glm::vec4 clip = viewProjection * glm::vec4(point, 1.0f);
    if (clip.w <= 0.0001f) return false;
    x = static_cast<int>(std::floor((clip.x / clip.w * 0.5f + 0.5f) * static_cast<float>(width)));
    y = static_cast<int>(std::floor((clip.y / clip.w * 0.5f + 0.5f) * static_cast<float>(height)));
    // x and y are written before this range check, so a point outside the picture returns false
    // with its pixel still stored in them.
    return x >= 0 && y >= 0 && x < width && y < height;
}

} // namespace halvek::test
