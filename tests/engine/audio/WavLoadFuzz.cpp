// Fuzz entry for WAV loading. The first byte picks the mode:
//  even  the rest is a ".wav" file as read from disk;
//  odd   the rest gives the fields of a "fmt " chunk (format tag from a short
//        table, channels, rate, bits, block alignment, extension bytes) and
//        the sample data, and a RIFF file is built around them. SDL's reader
//        is not instrumented, so this lets the fuzzer reach odd rates, sample
//        sizes and layouts directly.
// Loading reports its failures in the result and documents no exception, so
// anything thrown aborts; a loaded clip must be whole stereo frames, and a
// failure must carry no samples.
#include "platform/audio/WavLoader.h"
#include "tests/support/FuzzInputFile.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void putU16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    putU16(out, v & 0xFFFF);
    putU16(out, v >> 16);
}

void putTag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// [tag index][channels][rate u32][bits][block align u16][extension size][extension][data]
std::vector<std::uint8_t> buildWav(const std::uint8_t* data, std::size_t size) {
    // PCM, IEEE float, A-law, mu-law, MS ADPCM, IMA ADPCM, extensible, and one SDL does not know.
    static constexpr std::array<std::uint16_t, 8> kFormats{1, 3, 6, 7, 2, 0x11, 0xFFFE, 0x55};
    std::vector<std::uint8_t> out;
    if (size < 10) return out;
    const std::uint16_t format = kFormats[data[0] % kFormats.size()];
    const std::uint16_t channels = data[1];
    const std::uint32_t rate = data[2] | data[3] << 8 | data[4] << 16 | static_cast<std::uint32_t>(data[5]) << 24;
    const std::uint16_t bits = data[6];
    const std::uint16_t blockAlign = static_cast<std::uint16_t>(data[7] | data[8] << 8);
    std::size_t extension = data[9];
    data += 10;
    size -= 10;
    if (extension > size) extension = size;

    std::vector<std::uint8_t> fmt;
    putU16(fmt, format);
    putU16(fmt, channels);
    putU32(fmt, rate);
    putU32(fmt, rate * blockAlign);
    putU16(fmt, blockAlign);
    putU16(fmt, bits);
    fmt.insert(fmt.end(), data, data + extension);
    const std::size_t samples = size - extension;

    putTag(out, "RIFF");
    putU32(out, static_cast<std::uint32_t>(4 + 8 + fmt.size() + (fmt.size() & 1) + 8 + samples));
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    putU32(out, static_cast<std::uint32_t>(fmt.size()));
    out.insert(out.end(), fmt.begin(), fmt.end());
    if (fmt.size() & 1) out.push_back(0);
    putTag(out, "data");
    putU32(out, static_cast<std::uint32_t>(samples));
    out.insert(out.end(), data + extension, data + size);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Status = halvek::platform::WavLoadResult::Status;
    if (size < 1) return 0;
    try {
        std::vector<std::uint8_t> file;
        if (data[0] % 2 == 0) {
            file.assign(data + 1, data + size);
        } else {
            file = buildWav(data + 1, size - 1);
        }
        const auto result = halvek::platform::loadWavAsStereoFloat48k(
            halvek::test::writeFuzzInput("input.wav", file.data(), file.size()).string());
        if (result.status == Status::Ok) {
            check(!result.samples.empty() && result.samples.size() % 2 == 0);
        } else {
            check(result.samples.empty());
        }
    } catch (...) {
        std::abort();
    }
    return 0;
}
