// The mixing callback must not allocate: every operator new made on a thread
// other than the test's own is counted while voices start, loop, pan and end.
#include "engine/audio/AudioEngine.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <thread>

namespace halvek {
namespace {

// Allocations from this thread are left out, so engine init, clip loading and voice starts made
// here do not count. Only allocations made on other threads while counting is on are counted, and
// SDL mixes on a thread of its own.
TEST(AudioCallbackAllocation, MixingAllocatesNothing) {
    test::ignoreAllocationsOnThisThread();
    test::TempDir dir;
    const std::filesystem::path capture = dir / "mix.raw";
    // The disk driver writes each mixed block to the capture file, so a growing file shows that
    // the callback kept running. A one-unit delay keeps it pulling blocks quickly.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    const std::string fixtures = halvek::test::sourceDir() + "/tests/engine/audio/fixtures/";

    AudioEngine engine;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(engine.init());
    testing::internal::GetCapturedStdout();
    const std::uint32_t clip = engine.loadWav(fixtures + "tone_16_2ch_22050.wav", "tone");
    ASSERT_NE(clip, 0u);

    test::beginCountingAllocations();
    for (int i = 0; i < 64; ++i) {
        AudioVoiceParams params;
        // The voices with i = 0, 3, 6 … 63 are the 22 of 64 that play once; the other 42 loop. So
        // voices end during the counted mixing while others keep playing.
        params.loop = i % 3 != 0; // the others end and are removed by the mixer
        params.spatial = i % 2 == 0;
        params.position = {static_cast<float>(i % 5), 0.0f, 2.0f};
        params.pitch = 0.5f + 0.05f * static_cast<float>(i % 10);
        ASSERT_NE(engine.startVoice(clip, params), 0u);
    }
    const std::uintmax_t before = std::filesystem::file_size(capture);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for 20 more blocks of 8192 bytes (163840 bytes, or 20 × 1024 stereo float frames) past
    // the size when the voices started, or for 10 seconds, whichever comes first.
    while (std::filesystem::file_size(capture) < before + 20 * 8192 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Counting ends before shutdown, so allocations made while tearing down are not counted.
    const long foreignAllocations = test::endCountingAllocations();
    EXPECT_GE(std::filesystem::file_size(capture), before + 20 * 8192) << "the device kept pulling audio";
    EXPECT_EQ(foreignAllocations, 0);

    engine.shutdown();
    // Cleared so that later tests in the same process choose their own driver and file.
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
}

} // namespace
} // namespace halvek
