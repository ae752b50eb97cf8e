// Game loop costs: CPU time per frame with the HUD off and with the HUD on
// and a 64-row scoreboard held open (headless interface, no GPU), and frame
// pacing at caps of 60 and 120 frames per second on the real clock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include <imgui.h>

#include "game/GameLoop.h"
#include "game/sdl/SdlGamePlatform.h"

namespace halvek {
namespace {

// Real clock and sleep; no window, no events; Tab held for the scoreboard.
class BenchPlatform : public IGamePlatform {
public:
    // runFrames sets this to hudOn. While it is set, keyHeld reports Tab as held and no other key,
    // so the loop is asked to keep the scoreboard open on every frame.
    bool tabHeld = false;
    // No event ever reaches the loop, so a run ends only when the frame callback returns false.
    bool pollEvent(GameEvent&, bool) override { return false; }
    bool keyHeld(GameKey key) const override { return tabHeld && key == GameKey::Tab; }
    bool leftButtonHeld() const override { return false; }
    // The fixed 1600x900 size matches the DisplaySize the renderer gives ImGui, so the loop and
    // the interface agree on the screen.
    void windowSizeInPixels(int& width, int& height) const override {
        width = 1600;
        height = 900;
    }
    void setMouseCaptured(bool) override {}
    void setTitle(const std::string&) override {}
    void setTextInput(bool) override {}
    // steady_clock is monotonic, so a later stamp is never smaller than an earlier one and pacing
    // intervals cannot go negative. BM_GameLoopPacing reads this same clock to stamp frame starts.
    std::uint64_t nowNs() const override {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }
    // The pacing figures measure this sleep together with the loop's own pacing, so its accuracy
    // bounds the worst_error_ms counter.
    void sleepNs(std::uint64_t nanoseconds) override { platform::preciseSleepNs(nanoseconds); }
};

// Builds the interface on a headless Dear ImGui context; draws nothing.
class BenchRenderer : public IGameRenderer {
public:
    // The context exists only if startUi ran, so a renderer that never started its interface has
    // nothing to destroy.
    ~BenchRenderer() override {
        if (context_ != nullptr) {
            ImGui::DestroyContext(context_);
        }
    }
    bool initialized() const override { return true; }
    bool uiReady() const override { return context_ != nullptr; }
    // Each call creates a new context and makes it current through GetIO.
    bool startUi() override {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1600.0f, 900.0f);
        // A null settings file stops ImGui from reading or writing a saved layout, so runs neither
        // touch disk nor depend on earlier runs.
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        // Asking for the atlas pixels builds the font atlas, which ImGui needs before a frame can
        // start. The pixels themselves are never uploaded.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        return true;
    }
    // The fixed step of 1/120 s does not follow the real clock, so interface timing moves the same
    // way in every run.
    void beginUiFrame() override { ImGui::GetIO().DeltaTime = 1.0f / 120.0f; }
    // The frame is only marked as used, so the compiler cannot drop the work of filling it. The
    // constant true means a draw never stops the loop.
    bool drawFrame(const RenderFrame& frame, bool) override {
        benchmark::DoNotOptimize(&frame);
        return true;
    }
    void waitIdle() override {}

private:
    ImGuiContext* context_ = nullptr;
};

// us_per_frame divides by this count, so it must match the frame count the callback allows.
constexpr int kFramesPerRun = 256;

// With the HUD off the frame stays as the loop gave it. With it on, every HUD string and all 64
// rows are rebuilt on every frame, so that building is part of the measured cost.
void fillHud(RenderFrame& frame, bool hudOn) {
    if (!hudOn) {
        return;
    }
    GameFrameBlock& game = frame.game;
    game.hudVisible = true;
    game.qualityText = "Quality";
    game.healthFraction = 0.7f;
    game.health = 70;
    game.timerText = "04:59";
    game.timerProgress = 0.5f;
    game.missionTitle = "RESTORE POWER";
    game.missionLines = {"Reach the reactor", "Restart the pumps"};
    game.killFeed = {"Alpha > Bravo", "Charlie > Delta", "Echo > Foxtrot"};
    game.scoreboardAvailable = true;
    game.scoreboardRows.resize(64);
    for (std::size_t i = 0; i < game.scoreboardRows.size(); ++i) {
        ScoreboardRow& row = game.scoreboardRows[i];
        row.name = "Player " + std::to_string(i);
        row.team = i % 2 == 0 ? "RED" : "BLUE";
        row.kills = static_cast<std::uint32_t>(i);
        row.deaths = 3;
        row.score = static_cast<std::uint32_t>(i * 10);
        // A row whose index is a multiple of 5 shows ping 0, and any other shows 20 + index: row 5
        // gives 0 and row 6 gives 26.
        row.ping = static_cast<std::uint32_t>(i % 5 == 0 ? 0 : 20 + i);
        row.isLocal = i == 7;
    }
}

void runFrames(benchmark::State& state, bool hudOn) {
    BenchPlatform platform;
    platform.tabHeld = hudOn;
    BenchRenderer renderer;
    RenderBackendConfig config;
    // The HUD runs set no cap, where the pacing runs pass 60 or 120 here.
    config.frameRateLimit = 0;
    // Each iteration is one whole runGameLoop call, including its start-up, over kFramesPerRun
    // frames.
    for (auto _ : state) {
        int frames = 0;
        runGameLoop(config, platform, renderer, [&](float, const InputState&, RenderFrame& frame) {
            fillHud(frame, hudOn);
            // The count is incremented before the compare, so the 256th call returns false and
            // ends the run.
            return ++frames < kFramesPerRun;
        });
    }
    // The rate divides iterations × 256 × 1e-6 by the elapsed time, and the inversion turns that
    // into microseconds per frame: 10 iterations in 0.05 s give 0.05 / 2560e-6 ≈ 19.5.
    state.counters["us_per_frame"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kFramesPerRun * 1e-6,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_GameLoopHudOff(benchmark::State& state) {
    runFrames(state, false);
}
BENCHMARK(BM_GameLoopHudOff)->Unit(benchmark::kMillisecond);

void BM_GameLoopHudAndScoreboard64(benchmark::State& state) {
    runFrames(state, true);
}
BENCHMARK(BM_GameLoopHudAndScoreboard64)->Unit(benchmark::kMillisecond);

// Frame intervals at a cap: mean and worst deviation from the target.
void BM_GameLoopPacing(benchmark::State& state) {
    // The cap comes from Arg(60) or Arg(120), giving a target of 16.67 ms or 8.33 ms per frame.
    const auto cap = static_cast<std::uint32_t>(state.range(0));
    BenchPlatform platform;
    BenchRenderer renderer;
    RenderBackendConfig config;
    config.frameRateLimit = cap;
    // Intervals from both iterations go into one list, so the statistics cover 120 intervals.
    std::vector<double> intervals;
    for (auto _ : state) {
        std::vector<std::uint64_t> starts;
        runGameLoop(config, platform, renderer, [&](float, const InputState&, RenderFrame&) {
            starts.push_back(platform.nowNs());
            // 61 stamps give 60 intervals. The callback returns false once the 61st stamp is
            // stored.
            return starts.size() < 61;
        });
        // starts is rebuilt on each iteration, so no interval spans the gap between two
        // runGameLoop calls.
        for (std::size_t i = 1; i < starts.size(); ++i) {
            intervals.push_back(static_cast<double>(starts[i] - starts[i - 1]) * 1e-6);
        }
    }
    const double target = 1000.0 / cap;
    double sum = 0.0;
    double worst = 0.0;
    for (const double ms : intervals) {
        sum += ms;
        // The deviation counts in both directions, so a frame that comes early counts as much as
        // one that comes late.
        worst = std::max(worst, std::abs(ms - target));
    }
    // With no intervals the mean is set to 0 rather than computing 0/0.
    state.counters["mean_interval_ms"] = intervals.empty() ? 0.0 : sum / static_cast<double>(intervals.size());
    state.counters["worst_error_ms"] = worst;
}
// At the target rate each iteration lasts about one second at 60 frames per second and half that
// at 120.
BENCHMARK(BM_GameLoopPacing)->Arg(60)->Arg(120)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace halvek
