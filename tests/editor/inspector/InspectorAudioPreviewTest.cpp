// The audio-source preview on SDL's dummy driver (one voice per entity, stop,
// a missing clip) and on its disk driver, whose captured output shows that a
// looping preview started twice falls silent when the source is removed; and
// the shipped starter's sound in a packaged folder started from elsewhere.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "editor/play/PlayMode.h"
#include "tests/editor/inspector/InspectorTestSupport.h"
#include "tests/support/TestPaths.h"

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
            halvek::test::sourceDir() + "/tests/engine/audio/fixtures/tone_16_2ch_48000.wav";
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

// Waits until the device has written `bytes` more to the capture file.
void waitForCapture(const std::filesystem::path& capture, std::uintmax_t bytes) {
    const std::uintmax_t wanted = std::filesystem::file_size(capture) + bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::filesystem::file_size(capture) < wanted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The capture's float samples from byte `from` on.
std::vector<float> capturedFrom(const std::filesystem::path& capture, std::uintmax_t from) {
    std::ifstream in(capture, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    std::vector<float> samples;
    float sample = 0.0f;
    while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) samples.push_back(sample);
    return samples;
}

bool loud(const std::vector<float>& samples) {
    for (float s : samples)
        if (s != 0.0f) return true;
    return false;
}

TEST(InspectorAudioPreviewDisk, LoopingPreviewStartedTwiceFallsSilentWhenTheSourceGoes) {
    test::InspectorEditor ui;
    const std::filesystem::path capture = ui.editor.root() / "mix.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
    EditorState& state = ui.state();
    state.audioReady = state.audio.init();
    ASSERT_TRUE(state.audioReady);
    ui.entity().audioSource = AudioSourceComponent{};
    ui.entity().audioSource->clip =
        halvek::test::sourceDir() + "/tests/engine/audio/fixtures/tone_16_2ch_48000.wav";
    ui.entity().audioSource->loop = true;
    ui.entity().audioSource->spatial = false;
    ui.editor.frame();

    ui.press({"AudioSource"}, "▶ Přehrát náhled");
    ui.press({"AudioSource"}, "▶ Přehrát náhled");
    const std::uintmax_t playing = std::filesystem::file_size(capture);
    waitForCapture(capture, 6 * 8192);
    EXPECT_TRUE(loud(capturedFrom(capture, playing)));

    ui.press({"AudioSource"}, "Odebrat Audio Source");
    // Blocks mixed before the removal may still be on their way to the file.
    waitForCapture(capture, 4 * 8192);
    const std::uintmax_t removed = std::filesystem::file_size(capture);
    waitForCapture(capture, 6 * 8192);
    EXPECT_FALSE(loud(capturedFrom(capture, removed))) << "a preview voice kept playing";

    state.audio.shutdown();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
}

// Runs the process in another folder for one scope.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() { std::filesystem::current_path(previous_); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path previous_;
};

// The shipped starter names its clip "assets/audio/chime.wav", relative to the
// engine root: a packaged folder started from another working folder still
// plays it, in play mode and in the Inspector's preview.
TEST(StarterSound, PlaysFromAPackagedFolderStartedElsewhere) {
    namespace fs = std::filesystem;
    const fs::path source(halvek::test::sourceDir());
    test::EditorHarness editor([&](const fs::path& root) {
        fs::create_directories(root / "samples");
        fs::copy_file(source / "samples" / "Starter.fwscene", root / "samples" / "Starter.fwscene");
        fs::create_directories(root / "assets" / "audio");
        fs::copy_file(source / "assets" / "audio" / "chime.wav", root / "assets" / "audio" / "chime.wav");
    });
    test::TempDir elsewhere;
    const WorkingFolder cwd(elsewhere.path());
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EditorState& state = editor.state();
    state.audioReady = state.audio.init();
    ASSERT_TRUE(state.audioReady);
    std::uint64_t chime = 0;
    for (const Entity& entity : state.scene.entities())
        if (entity.name == "Chime Source") chime = entity.id;
    ASSERT_NE(chime, 0u);
    ASSERT_EQ(state.scene.findEntity(chime)->audioSource->clip, "assets/audio/chime.wav");
    ImGui::GetIO().DisplaySize = ImVec2(1600.0f, 24000.0f);  // the whole Inspector in view
    editor.frame();

    test::pressNextFrame(test::itemId("##MainMenuBar", {"##menubar"}, "▶ SPUSTIT"));
    editor.frame();
    ASSERT_TRUE(state.playing);
    // The source waits its start delay of one second.
    for (int i = 0; i < 90 && !state.activeVoices.contains(chime); ++i) editor.frame();
    EXPECT_TRUE(state.activeVoices.contains(chime)) << "play mode did not start the starter's sound";
    stopPlayMode(state);

    state.selectedEntityId = chime;
    editor.frame();
    state.statusText = "Ready";
    test::pressNextFrame(test::inspectorItem({"AudioSource"}, "▶ Přehrát náhled"));
    editor.frame();
    EXPECT_TRUE(state.activeVoices.contains(chime)) << "the preview did not start";
    EXPECT_EQ(state.statusText, "Audio preview: Chime Source");

    state.audio.shutdown();
    unsetenv("SDL_AUDIODRIVER");
}

} // namespace
} // namespace halvek
