// The audio-source preview on SDL's dummy driver: one voice per entity,
// edits reach the playing voice, and removing the source silences it.
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/editor/inspector/InspectorTestSupport.h"

namespace halvek {
namespace {

class InspectorAudioPreview : public testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        EditorState& state = ui.state();
        state.audioReady = state.audio.init();
        ASSERT_TRUE(state.audioReady);
        ui.entity().name = "Chime";
        ui.entity().audioSource = AudioSourceComponent{};
        ui.entity().audioSource->clip =
            std::string(HALVEK_SOURCE_DIR) + "/tests/engine/audio/fixtures/tone_16_2ch_48000.wav";
        ui.entity().audioSource->loop = true;
        ui.editor.frame();
    }
    void TearDown() override {
        ui.state().audio.shutdown();
        unsetenv("SDL_AUDIODRIVER");
    }
    test::InspectorEditor ui;
};

TEST_F(InspectorAudioPreview, PlayingTwiceLeavesOneVoiceAndRemovingStopsIt) {
    ui.state().statusText = "Ready";
    ui.press({"AudioSource"}, "▶ Přehrát náhled");
    ASSERT_EQ(ui.state().activeVoices.size(), 1u);
    const std::uint32_t first = ui.state().activeVoices.at(ui.entityId);
    EXPECT_EQ(ui.state().statusText, "Audio preview: Chime");

    ui.press({"AudioSource"}, "▶ Přehrát náhled");
    ASSERT_EQ(ui.state().activeVoices.size(), 1u);
    EXPECT_NE(ui.state().activeVoices.at(ui.entityId), first);

    ui.press({"AudioSource"}, "Odebrat Audio Source");
    EXPECT_FALSE(ui.entity().audioSource);
    EXPECT_TRUE(ui.state().activeVoices.empty());
}

TEST_F(InspectorAudioPreview, StopEndsThePreviewAndAMissingClipStartsNothing) {
    ui.press({"AudioSource"}, "▶ Přehrát náhled");
    ui.press({"AudioSource"}, "■ Stop");
    EXPECT_TRUE(ui.state().activeVoices.empty());

    ui.entity().audioSource->clip = (ui.editor.root() / "missing.wav").string();
    ui.state().statusText = "Ready";
    ui.press({"AudioSource"}, "▶ Přehrát náhled");
    EXPECT_TRUE(ui.state().activeVoices.empty());
    EXPECT_EQ(ui.state().statusText, "Ready");
}

} // namespace
} // namespace halvek
