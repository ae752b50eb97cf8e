// The engine on SDL's built-in drivers: "dummy" for a plain start, "disk" to
// capture the real mixed output in a file, and broken set-ups for the
// failure lines. No sound hardware is needed.
#include "engine/audio/AudioEngine.h"
#include "platform/audio/AudioOutputDevice.h"
#include "platform/audio/WavLoader.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace halvek {
namespace {

std::string fixture(const std::string& name) {
    return halvek::test::sourceDir() + "/tests/engine/audio/fixtures/" + name;
}

// Clears the disk-driver variables before each test, and the driver and file after it, so that one
// test's environment does not reach the next. SDL_DISKAUDIODELAY is cleared only in SetUp.
class AudioEngineDriver : public testing::Test {
protected:
    void SetUp() override {
        unsetenv("SDL_DISKAUDIOFILE");
        unsetenv("SDL_DISKAUDIODELAY");
    }
    void TearDown() override {
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }
    static void useDriver(const char* name) { setenv("SDL_AUDIODRIVER", name, 1); }
};

TEST_F(AudioEngineDriver, DummyDriverStartsAndVoicesNeedARunningEngine) {
    useDriver("dummy");
    AudioEngine engine;
    const std::uint32_t clip = engine.loadWav(fixture("tone_16_2ch_48000.wav"), "tone");
    ASSERT_NE(clip, 0u) << "loading must work before init";
    EXPECT_EQ(engine.play(clip, 1.0f, 1.0f, false), 0u) << "no voices before init";

    testing::internal::CaptureStdout();
    ASSERT_TRUE(engine.init());
    // The captured output must still be exactly one "Ready" line, so a second init succeeds
    // without opening another device.
    EXPECT_TRUE(engine.init()) << "a second init reports the running engine";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Audio] Ready: dummy 48kHz stereo F32\n");
    EXPECT_TRUE(platform::audioSubsystemRunning());

    const std::uint32_t first = engine.play(clip, 1.0f, 1.0f, true);
    const std::uint32_t second = engine.startVoice(clip, AudioVoiceParams{});
    // Voice ids start at 1 and go up by one for each voice, whether it came from play or from
    // startVoice.
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    // Clip id 0 and a clip id that was never loaded both give 0, the value that means no voice.
    EXPECT_EQ(engine.startVoice(0, AudioVoiceParams{}), 0u);
    EXPECT_EQ(engine.startVoice(clip + 100, AudioVoiceParams{}), 0u);

    // Unknown or finished voice ids are ignored.
    engine.setVoiceVolume(999, 0.5f);
    engine.setVoicePitch(999, 2.0f);
    engine.setVoicePosition(999, {1, 2, 3});
    engine.stopVoice(999);
    engine.stopVoice(first);
    engine.stopAllVoices();
    // Ids 1 and 2 were handed out. Stopping voices does not free an id, so the next voice is 3.
    EXPECT_EQ(engine.play(clip, 1.0f, 1.0f, false), 3u) << "voice ids are never reused";

    engine.shutdown();
    EXPECT_FALSE(platform::audioSubsystemRunning()) << "the engine started the subsystem, so it stops it";
    EXPECT_EQ(engine.play(clip, 1.0f, 1.0f, false), 0u);

    testing::internal::CaptureStdout();
    ASSERT_TRUE(engine.init());
    testing::internal::GetCapturedStdout();
    // The clip id from before shutdown finds no clip, even though the engine runs again.
    EXPECT_EQ(engine.play(clip, 1.0f, 1.0f, false), 0u) << "shutdown removed the clips";
}

// When something other than the engine started the audio subsystem, destroying the engine leaves
// it running. The test stops it itself so that later tests begin without it.
TEST_F(AudioEngineDriver, SubsystemStartedByOthersStaysUp) {
    useDriver("dummy");
    std::string error;
    ASSERT_TRUE(platform::startAudioSubsystem(error)) << error;
    {
        AudioEngine engine;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(engine.init());
        testing::internal::GetCapturedStdout();
    }
    EXPECT_TRUE(platform::audioSubsystemRunning());
    platform::stopAudioSubsystem();
}

// One failing setup: a name for the trace, the driver to pick, whether to point the disk file into
// a folder that does not exist, and the prefix the single stderr line must start with.
struct StartFailure {
    const char* name;
    const char* driver;
    bool diskFileInMissingFolder;
    const char* line;
};

TEST_F(AudioEngineDriver, StartFailuresPrintOneLineAndLeaveNoSubsystem) {
    test::TempDir dir;
    const std::vector<StartFailure> cases = {
        {"unknown driver", "halvek-no-such-driver", false, "[Audio] SDL audio init failed: "},
        {"device cannot open", "disk", true, "[Audio] Open device failed: "},
    };
    for (const StartFailure& c : cases) {
        SCOPED_TRACE(c.name);
        useDriver(c.driver);
        if (c.diskFileInMissingFolder) {
            // The temporary directory has no such subfolder, so the disk device cannot create its
            // file. The expected line is the open-device failure, not the subsystem failure.
            setenv("SDL_DISKAUDIOFILE", (dir / "missing-folder/out.raw").c_str(), 1);
        }
        AudioEngine engine;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(engine.init());
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "");
        // rfind at position 0 checks that stderr starts with the prefix. The next two checks
        // require SDL's reason after it and exactly one newline in all.
        EXPECT_EQ(err.rfind(c.line, 0), 0u) << err;
        EXPECT_GT(err.size(), std::strlen(c.line) + 1) << "SDL's reason follows: " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        // Both kinds of failure must leave the subsystem stopped, whichever step failed.
        EXPECT_FALSE(platform::audioSubsystemRunning());

        // Loading needs no output device, but playing does, so a valid clip still gets no voice.
        const std::uint32_t clip = engine.loadWav(fixture("tone_8_1ch_48000.wav"), "");
        EXPECT_NE(clip, 0u);
        EXPECT_EQ(engine.play(clip, 1.0f, 1.0f, false), 0u) << "no voices without output";
        // Cleared inside the loop so that the next case does not inherit the missing-folder path.
        unsetenv("SDL_DISKAUDIOFILE");
    }
}

// Reads the capture as native floats, which is how the engine reports writing them (F32). A
// trailing partial float is dropped by the integer division.
std::vector<float> readFloats(const std::filesystem::path& path) {
    const std::string bytes = test::readFile(path);
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

TEST_F(AudioEngineDriver, DiskDriverCapturesTheMixedClip) {
    test::TempDir dir;
    const std::filesystem::path capture = dir / "mix.raw";
    useDriver("disk");
    setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);

    const std::string clipPath = fixture("tone_32f_2ch_48000.wav");
    // The fixture decoded to stereo 48 kHz floats is the reference that the capture is compared
    // against.
    const platform::WavLoadResult source = platform::loadWavAsStereoFloat48k(clipPath);
    ASSERT_EQ(source.status, platform::WavLoadResult::Status::Ok);

    AudioEngine engine;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(engine.init());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Audio] Ready: disk 48kHz stereo F32\n");
    const std::uint32_t clip = engine.loadWav(clipPath, "tone");
    ASSERT_NE(clip, 0u);

    const float volume = 0.5f;
    ASSERT_NE(engine.play(clip, volume, 1.0f, false), 0u);
    // Let the device pull a few more blocks than the clip needs.
    const std::uintmax_t wanted = std::filesystem::file_size(capture) + 6 * 8192;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::filesystem::file_size(capture) < wanted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    engine.shutdown();

    const std::vector<float> mixed = readFloats(capture);
    const std::vector<float>& clipSamples = source.samples;
    // Leading zeros of both the clip and the capture are skipped so the two can be lined up. The
    // capture's first non-zero sample minus the clip's first non-zero sample gives where the clip
    // begins in the output.
    std::size_t firstLoud = 0;
    while (firstLoud < clipSamples.size() && clipSamples[firstLoud] == 0.0f) {
        ++firstLoud;
    }
    std::size_t start = 0;
    while (start < mixed.size() && mixed[start] == 0.0f) {
        ++start;
    }
    ASSERT_LT(start, mixed.size()) << "the capture holds only silence";
    ASSERT_GE(start, firstLoud);
    const std::size_t offset = start - firstLoud;
    // For example, a clip that is loud from sample 0 and first heard at capture sample 4096 gives
    // offset 4096. Because the offset is even, the clip's left samples land on left channels.
    ASSERT_EQ(offset % 2, 0u) << "left and right stay in step";
    ASSERT_LE(offset + clipSamples.size(), mixed.size());

    // Centred, non-spatial: gain = volume per side, then the tanh soft clip.
    const float centre = static_cast<float>(std::cos(3.14159265358979 * 0.25) * 1.4142135);
    for (std::size_t i = 0; i < clipSamples.size(); ++i) {
        ASSERT_NEAR(mixed[offset + i], std::tanh(clipSamples[i] * volume * centre), 1e-6f) << "sample " << i;
    }
    // Every sample after the clip must be silent: the only voice did not loop, and nothing else
    // plays.
    for (std::size_t i = offset + clipSamples.size(); i < mixed.size(); ++i) {
        ASSERT_EQ(mixed[i], 0.0f) << "the voice ended with its clip, sample " << i;
    }
}

} // namespace
} // namespace halvek
