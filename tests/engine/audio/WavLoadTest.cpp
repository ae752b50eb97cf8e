// WAV files of every common bit depth, channel count and rate come out as
// float stereo at 48 kHz; broken files give the engine's failure lines.
#include "engine/audio/AudioEngine.h"
#include "platform/audio/WavFileBytes.h"
#include "platform/audio/WavLoader.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace halvek {
namespace {

std::string fixture(const std::string& name) {
    return halvek::test::sourceDir() + "/tests/engine/audio/fixtures/" + name;
}

float peak(const std::vector<float>& samples, std::size_t channel) {
    float p = 0.0f;
    for (std::size_t i = channel; i < samples.size(); i += 2) {
        p = std::max(p, std::fabs(samples[i]));
    }
    return p;
}

// A 20 ms, 1 kHz tone: peak 0.5 on the left; 0.5 (mono) or 0.25 (stereo) on the right.
TEST(WavLoad, EveryFixtureBecomesFloatStereo48k) {
    for (const char* bits : {"8", "16", "24", "32f"}) {
        for (int channels : {1, 2}) {
            for (int rate : {22050, 48000}) {
                const std::string name = std::string("tone_") + bits + "_" + std::to_string(channels) + "ch_" +
                                         std::to_string(rate) + ".wav";
                SCOPED_TRACE(name);
                const platform::WavLoadResult r = platform::loadWavAsStereoFloat48k(fixture(name));
                ASSERT_EQ(r.status, platform::WavLoadResult::Status::Ok) << r.error;
                ASSERT_EQ(r.samples.size() % 2, 0u);
                const double frames = static_cast<double>(r.samples.size() / 2);
                EXPECT_NEAR(frames, 960.0, rate == 48000 ? 0.0 : 8.0);
                const float tolerance = std::string(bits) == "8" ? 0.02f : 0.01f;
                EXPECT_NEAR(peak(r.samples, 0), 0.5f, tolerance);
                EXPECT_NEAR(peak(r.samples, 1), channels == 1 ? 0.5f : 0.25f, tolerance);
                if (channels == 1) {
                    for (std::size_t i = 0; i < r.samples.size(); i += 2) {
                        ASSERT_EQ(r.samples[i], r.samples[i + 1]) << "frame " << i / 2;
                    }
                }
            }
        }
    }
}

// Quarter-second tones from sox at the common source rates keep their length
// through the conversion (within one output frame per thousand) and their
// sound up to the end: a resampler that drops the last source frames shows.
TEST(WavLoad, ResampledClipsKeepTheirLengthAndTheirEnd) {
    struct Case {
        const char* file;
        int rate;
        int sourceFrames;
    };
    const Case cases[] = {
        {"long_8000_16_1ch.wav", 8000, 2000},    {"long_11025_8_2ch.wav", 11025, 2756},
        {"long_16000_24_1ch.wav", 16000, 4000},  {"long_22050_16_1ch.wav", 22050, 5512},
        {"long_32000_16_1ch.wav", 32000, 8000},  {"long_44100_8_1ch.wav", 44100, 11025},
        {"long_48000_16_1ch.wav", 48000, 12000}, {"long_96000_8_1ch.wav", 96000, 24000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const platform::WavLoadResult r = platform::loadWavAsStereoFloat48k(fixture(c.file));
        ASSERT_EQ(r.status, platform::WavLoadResult::Status::Ok) << r.error;
        const double expected = static_cast<double>(c.sourceFrames) * 48000.0 / c.rate;
        const double frames = static_cast<double>(r.samples.size() / 2);
        EXPECT_NEAR(frames, expected, std::max(1.0, expected / 1000.0));
        // The last 5 ms (two periods of the 440 Hz tone) still carry it.
        const std::size_t tail = 240 * 2;
        ASSERT_GT(r.samples.size(), tail);
        const std::vector<float> end(r.samples.end() - static_cast<std::ptrdiff_t>(tail), r.samples.end());
        EXPECT_NEAR(peak(end, 0), 0.5f, 0.03f);
        EXPECT_NEAR(peak(end, 1), 0.5f, 0.03f);
        EXPECT_NEAR(peak(r.samples, 0), 0.5f, 0.03f);
    }
}

// Appends a little-endian integer of `bytes` bytes.
void put(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// A 16-bit mono PCM WAV at `rate` Hz with `frames` frames of silence.
std::string pcmWav(std::uint32_t frames, std::uint32_t rate = 48000) {
    std::string data(frames * 2, '\0');
    std::string wav = "RIFF";
    put(wav, 36 + static_cast<std::uint32_t>(data.size()), 4);
    wav += "WAVEfmt ";
    put(wav, 16, 4);
    put(wav, 1, 2);     // PCM
    put(wav, 1, 2);     // mono
    put(wav, rate, 4);     // rate
    put(wav, rate * 2, 4); // byte rate
    put(wav, 2, 2);     // block align
    put(wav, 16, 2);    // bits
    wav += "data";
    put(wav, static_cast<std::uint32_t>(data.size()), 4);
    return wav + data;
}

struct FailureCase {
    const char* name;
    std::string fileName;
    std::string bytes; // not written when empty and fileName names a missing file
    bool write;
    const char* linePrefix;
};

TEST(WavLoad, FailuresPrintOneLineAndReturnZero) {
    test::TempDir dir;
    const std::vector<FailureCase> cases = {
        {"missing file", "missing.wav", "", false, "[Audio] WAV load failed "},
        {"not a WAV", "text.wav", "hello, not a riff file\n", true, "[Audio] WAV load failed "},
        {"truncated header", "short.wav", pcmWav(4).substr(0, 20), true, "[Audio] WAV load failed "},
        {"no sample data", "empty.wav", pcmWav(0), true, "[Audio] WAV conversion failed "},
    };
    AudioEngine engine;
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.fileName).string();
        if (c.write) {
            test::writeFile(path, c.bytes);
        }
        testing::internal::CaptureStderr();
        const std::uint32_t id = engine.loadWav(path, "clip");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(id, 0u);
        EXPECT_EQ(err.rfind(c.linePrefix, 0), 0u) << err;
        EXPECT_NE(err.find(path + ": "), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.back(), '\n');
    }
}

// SDL reserves a chunk's declared length before it reads the chunk, so a
// damaged file of a few hundred bytes claiming a 4 GiB data chunk asked for
// 4 GiB. Lengths past the end of the file are cut to the bytes present first
// (an odd-length chunk keeps its pad byte), and the file loads as before.
// Found by fuzzing.
TEST(WavLoad, ChunkLengthsPastTheEndAreCutToTheFile) {
    std::string exact = pcmWav(50);
    const std::string junk = std::string("junk") + std::string("\x03\0\0\0abc\0", 8);
    exact.insert(36, junk);
    std::string riffLength;
    put(riffLength, static_cast<std::uint32_t>(exact.size() - 8), 4);
    exact.replace(4, 4, riffLength);
    std::string damaged = exact;
    damaged.replace(4, 4, std::string("\xf0\xff\xff\xff", 4));
    damaged.replace(36 + junk.size() + 4, 4, std::string("\x00\x06\xff\xff", 4));

    std::vector<std::uint8_t> bytes(damaged.begin(), damaged.end());
    platform::clampWavChunkLengths(bytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), exact);
    // SDL also reads a file that lacks its RIFF header and starts at "WAVE".
    std::vector<std::uint8_t> headerless(damaged.begin() + 8, damaged.end());
    platform::clampWavChunkLengths(headerless);
    EXPECT_EQ(std::string(headerless.begin(), headerless.end()), exact.substr(8));
    std::vector<std::uint8_t> notRiff(damaged.begin(), damaged.end());
    notRiff[0] = 'X';
    const std::vector<std::uint8_t> before = notRiff;
    platform::clampWavChunkLengths(notRiff);
    EXPECT_EQ(notRiff, before);

    test::TempDir dir;
    test::writeFile(dir / "damaged.wav", damaged);
    const platform::WavLoadResult r = platform::loadWavAsStereoFloat48k((dir / "damaged.wav").string());
    ASSERT_EQ(r.status, platform::WavLoadResult::Status::Ok) << r.error;
    EXPECT_EQ(r.samples.size(), 100u);
}

// Resampling to 48 kHz multiplies a clip by 48000 over its rate: a 4 KB
// file at 1 Hz would take gigabytes. Rates outside the stated range are
// refused; at its ends a clip converts at its length at 48 kHz, a short one
// at 384 kHz included (the resampler used to keep back all of it).
TEST(WavLoad, SampleRatesOutsideTheRangeAreRefused) {
    test::TempDir dir;
    const struct {
        std::uint32_t rate;
        std::uint32_t frames;
        std::size_t framesOut;  // 0: refused
    } cases[] = {
        {1, 4, 0}, {7999, 4000, 0}, {8000, 4000, 24000}, {384000, 4096, 512}, {384001, 4096, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::string path = (dir / "rate.wav").string();
        test::writeFile(path, pcmWav(c.frames, c.rate));
        const platform::WavLoadResult r = platform::loadWavAsStereoFloat48k(path);
        if (c.framesOut == 0) {
            EXPECT_EQ(r.status, platform::WavLoadResult::Status::LoadFailed);
            EXPECT_EQ(r.error, "WAV sample rate " + std::to_string(c.rate) + " Hz is outside 8000 to 384000 Hz");
            EXPECT_TRUE(r.samples.empty());
        } else {
            ASSERT_EQ(r.status, platform::WavLoadResult::Status::Ok) << "'" << r.error << "'";
            EXPECT_NEAR(static_cast<double>(r.samples.size() / 2), static_cast<double>(c.framesOut), 2.0);
        }
    }
}

TEST(WavLoad, ClipIdsCountUpAndAreNotReused) {
    test::TempDir dir;
    const std::string path = (dir / "tiny.wav").string();
    test::writeFile(path, pcmWav(32));
    AudioEngine engine; // not started: loading works anyway
    EXPECT_EQ(engine.loadWav(path, ""), 1u);
    EXPECT_EQ(engine.loadWav(fixture("tone_16_1ch_22050.wav"), "tone"), 2u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(engine.loadWav((dir / "nope.wav").string(), ""), 0u);
    testing::internal::GetCapturedStderr();
    engine.shutdown();
    EXPECT_EQ(engine.loadWav(path, "again"), 3u);
}

std::string le16(std::uint32_t v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8 & 0xff)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }

using test::residentBytes;
using test::resetPeakMemory;

// The RIFF chunk's length bounds where the sound is looked for, as SDL
// looks: a data chunk that starts past a short RIFF length is no part of
// the file's sound (the file is refused, as SDL refuses it), one that starts
// inside it is read even when it runs past; a RIFF length of 0 means the
// whole file.
TEST(WavLoad, TheRiffLengthBoundsWhereTheDataChunkIsFound) {
    const std::string wav = pcmWav(50);  // "RIFF", length, "WAVE", 24 bytes of format, then "data" at 36
    const struct {
        const char* what;
        std::uint32_t riffLength;
        bool loads;
    } cases[] = {
        {"RIFF ends where the data chunk starts", 28, false},
        {"RIFF ends inside the data chunk's header", 30, true},
        {"RIFF ends inside the data", 100, true},
        {"RIFF length 0", 0, true},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = wav;
        bytes.replace(4, 4, le32(c.riffLength));
        const std::string path = (dir / "riff.wav").string();
        test::writeFile(path, bytes);
        const platform::WavLoadResult r = platform::loadWavAsStereoFloat48k(path);
        if (c.loads) {
            ASSERT_EQ(r.status, platform::WavLoadResult::Status::Ok) << r.error;
            EXPECT_EQ(r.samples.size(), 100u);
        } else {
            EXPECT_EQ(r.status, platform::WavLoadResult::Status::LoadFailed);
            EXPECT_TRUE(r.samples.empty());
        }
    }
}

// The layout of a WAV file is read as the file was when opened: a file that
// grows meanwhile neither gains a data chunk nor a longer one.
TEST(WavLoad, TheLayoutIsReadAsFarAsTheSizeSeenAtOpen) {
    test::TempDir dir;
    const std::string path = (dir / "growing.wav").string();
    const std::string full = pcmWav(50);
    const struct {
        const char* what;
        std::size_t atOpen;     // bytes present when opened
        bool found;
        std::uint64_t dataLength;
    } cases[] = {
        {"the data chunk written after the open", 36, false, 0},
        {"half the data written after the open", 36 + 8 + 50, true, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::writeFile(path, full.substr(0, c.atOpen));
        RegularFile file;
        ASSERT_TRUE(platform::openWavFile(path, file));
        {
            std::ofstream grow(path, std::ios::binary | std::ios::app);
            grow << full.substr(c.atOpen);
        }
        ASSERT_EQ(std::filesystem::file_size(path), full.size());
        platform::WavLayout layout;
        EXPECT_EQ(platform::readWavLayout(file, layout), c.found);
        if (c.found) {
            EXPECT_EQ(layout.dataLength, c.dataLength);
        }
        EXPECT_EQ(platform::readWavHead(file).size(), c.atOpen);
    }
}

// A WAV whose data chunk holds `dataBytes` bytes of `fill` (zero bytes are
// left as a hole, so a file of hundreds of megabytes takes no disk).
struct LongWav {
    std::uint32_t tag, channels, rate, bits, blockAlign;
    std::string extra;  // after the format's 16 bytes
    std::uint64_t dataBytes;
    char fill = '\0';
    std::uint32_t statedBytes = 0;  // the data chunk's length as stated, when not dataBytes
};

void writeLongWav(const std::filesystem::path& path, const LongWav& w) {
    const std::string fmt = le16(w.tag) + le16(w.channels) + le32(w.rate) + le32(w.rate * w.blockAlign) +
                            le16(w.blockAlign) + le16(w.bits) + w.extra;
    const std::string head = "WAVE" + std::string("fmt ") + le32(static_cast<std::uint32_t>(fmt.size())) + fmt +
                             "data" + le32(w.statedBytes ? w.statedBytes : static_cast<std::uint32_t>(w.dataBytes));
    const auto riff = static_cast<std::uint32_t>(head.size() + w.dataBytes);
    test::writeFile(path, "RIFF" + le32(riff) + head + (w.fill ? std::string(w.dataBytes, w.fill) : ""));
    std::filesystem::resize_file(path, 8 + riff);
}

// A file longer than the longest clip keeps its first kWavMaxClipFrames
// frames, with a note saying so, and never reads or decodes the rest:
// whatever its rate, channels or format, loading costs the clip and a few
// pieces of the file. Before, a 384 kHz or 8-channel file was read whole,
// decoded whole and converted at its own rate (hundreds of MiB at its peak)
// before it was cut. IMA ADPCM blocks are of 256 bytes, 505 samples each.
TEST(WavLoad, LongFilesAreCutToTheLongestClip) {
    const auto ima = [](std::uint64_t seconds) {
        return LongWav{0x11, 1, 8000, 4, 256, le16(2) + le16(505), (seconds * 8000 + 504) / 505 * 256};
    };
    const auto mulaw = [](std::uint64_t seconds) { return LongWav{7, 1, 8000, 8, 1, le16(0), seconds * 8000, '\xff'}; };
    constexpr std::uint64_t kMostFrames = platform::kWavMaxClipFrames;
    const std::string cut = " cut to its first 120 s, the longest a sound keeps (5760000 frames of 48 kHz float stereo, 44 MiB)";
    const struct {
        const char* what;
        LongWav wav;
        std::uint64_t leastFrames, mostFrames;
        std::string note;
    } cases[] = {
        {"IMA ADPCM of 10 s", ima(10), 10 * 48000, 10 * 48000 + 505 * 6, ""},
        {"IMA ADPCM of 35 min", ima(2100), kMostFrames, kMostFrames, "WAV of 2100 s" + cut},
        {"mu-law of 10 s", mulaw(10), 10 * 48000, 10 * 48000, ""},
        {"mu-law of 35 min", mulaw(2100), kMostFrames, kMostFrames, "WAV of 2100 s" + cut},
        {"8-bit mono at 384 kHz of 121 s", LongWav{1, 1, 384000, 8, 1, "", 121ull * 384000}, kMostFrames, kMostFrames,
         "WAV of 121 s" + cut},
        {"8-channel float at 48 kHz of 121 s", LongWav{3, 8, 48000, 32, 32, "", 121ull * 48000 * 32}, kMostFrames,
         kMostFrames, "WAV of 121 s" + cut},
        {"a data chunk claiming 4 GiB at 384 kHz in 8 channels, 2 s present",
         LongWav{3, 8, 384000, 32, 32, "", 2ull * 384000 * 32, '\0', 0xffffffffu}, 2 * 48000 - 1, 2 * 48000 + 1, ""},
    };
    test::TempDir dir;
    const std::filesystem::path path = dir / "long.wav";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeLongWav(path, c.wav);
        const std::uint64_t before = residentBytes("VmRSS");
        resetPeakMemory();
        const platform::WavLoadResult loaded = platform::loadWavAsStereoFloat48k(path.string());
        const std::uint64_t peak = residentBytes("VmHWM");
        ASSERT_EQ(loaded.status, platform::WavLoadResult::Status::Ok) << loaded.error;
        EXPECT_GE(loaded.samples.size() / 2, c.leastFrames);
        EXPECT_LE(loaded.samples.size() / 2, c.mostFrames);
        EXPECT_EQ(loaded.note, c.note);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // (A sanitizer's allocator keeps freed pieces resident.)
        constexpr std::uint64_t kPieces = std::uint64_t{16} << 20;
        EXPECT_LE(peak, before + platform::kWavMaxClipBytes + kPieces) << (peak - before) / 1024 << " KiB touched";
#else
        (void)peak;
        (void)before;
#endif
    }
}

// A sound named by a FIFO with no writer or a link to a device is refused at
// once, saying what it is.
TEST(WavLoad, SoundsThatAreNoRegularFilesAreRefused) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.wav");
    for (const auto& [name, kind] : {std::pair{"fifo.wav", "a FIFO"}, std::pair{"zero.wav", "a character device"}}) {
        const std::string path = (dir / name).string();
        const platform::WavLoadResult loaded = platform::loadWavAsStereoFloat48k(path);
        EXPECT_EQ(loaded.status, platform::WavLoadResult::Status::LoadFailed);
        EXPECT_EQ(loaded.error, path + ": not a regular file (" + kind + ")");
    }
}

} // namespace
} // namespace halvek
