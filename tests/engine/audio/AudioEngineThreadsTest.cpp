// The main thread steering voices, the listener and clip loading while SDL's
// audio thread mixes: run under ThreadSanitizer as well.
#include "engine/audio/AudioEngine.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace halvek {
namespace {

TEST(AudioEngineThreads, CallsRaceTheMixingCallbackSafely) {
    // The disk driver writing to /dev/null with almost no pause calls the mixer
    // as often as it can.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    const std::string fixtures = halvek::test::sourceDir() + "/tests/engine/audio/fixtures/";

    AudioEngine engine;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(engine.init());
    testing::internal::GetCapturedStdout();
    std::uint32_t clip = engine.loadWav(fixtures + "tone_16_2ch_22050.wav", "tone");
    ASSERT_NE(clip, 0u);

    for (int i = 0; i < 300; ++i) {
        const std::uint32_t voice = engine.play(clip, 0.8f, 1.1f, i % 2 == 0);
        ASSERT_NE(voice, 0u);
        AudioVoiceParams spatial;
        spatial.spatial = true;
        spatial.position = {static_cast<float>(i % 7), 0.0f, 3.0f};
        engine.startVoice(clip, spatial);
        engine.setVoiceVolume(voice, 0.3f);
        engine.setVoicePitch(voice, 2.0f);
        engine.setVoicePosition(voice, {1.0f, 0.0f, static_cast<float>(i)});
        AudioListener listener;
        listener.forward = {static_cast<float>(i % 3), 0.0f, 1.0f};
        engine.setListener(listener);
        if (i % 10 == 0) {
            engine.stopVoice(voice);
        }
        if (i % 50 == 0) {
            engine.stopAllVoices();
            clip = engine.loadWav(fixtures + "tone_24_1ch_48000.wav", "");
            ASSERT_NE(clip, 0u);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    engine.shutdown();
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
    unsetenv("SDL_AUDIODRIVER");
}

} // namespace
} // namespace halvek
