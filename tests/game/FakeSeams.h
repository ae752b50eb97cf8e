// Scripted platform and renderer for the game loop tests: events and held
// keys per frame, a clock that moves only when told, and a renderer whose UI
// is a headless Dear ImGui context.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "game/GamePlatform.h"
#include "game/GameRenderer.h"
#include "tests/support/HeadlessUi.h"

namespace halvek::test {

class FakePlatform : public IGamePlatform {
public:
    // Called at the start of every frame (when the loop asks for the window
    // size) with the frame's index, to queue events and set held keys.
    std::function<void(int frame)> beforeFrame;
    std::deque<GameEvent> events;
    std::set<GameKey> held;
    bool leftHeld = false;
    int width = 1600;
    int height = 900;
    std::uint64_t now = 5'000'000'000ull;
    int frame = -1;

    std::vector<bool> captureCalls;
    std::vector<std::string> titles;
    std::vector<bool> textInputCalls;
    bool textInput = true;  // SDL2 starts with text input on
    std::vector<std::uint64_t> sleeps;
    std::vector<bool> forwardedToUi;

    void press(GameKey key) {
        GameEvent e;
        e.kind = GameEvent::Kind::KeyDown;
        e.key = key;
        events.push_back(e);
    }
    void push(GameEvent::Kind kind) {
        GameEvent e;
        e.kind = kind;
        events.push_back(e);
    }

    bool pollEvent(GameEvent& event, bool forwardToUi) override {
        if (events.empty()) {
            return false;
        }
        event = events.front();
        events.pop_front();
        forwardedToUi.push_back(forwardToUi);
        return true;
    }
    bool keyHeld(GameKey key) const override { return held.count(key) != 0; }
    bool leftButtonHeld() const override { return leftHeld; }
    void windowSizeInPixels(int& w, int& h) const override {
        auto* self = const_cast<FakePlatform*>(this);
        ++self->frame;
        if (self->beforeFrame) {
            self->beforeFrame(self->frame);
        }
        w = width;
        h = height;
    }
    void setMouseCaptured(bool captured) override { captureCalls.push_back(captured); }
    void setTitle(const std::string& title) override { titles.push_back(title); }
    void setTextInput(bool active) override {
        if (active != textInput) {
            textInputCalls.push_back(active);
            textInput = active;
        }
    }
    std::uint64_t nowNs() const override { return now; }
    void sleepNs(std::uint64_t nanoseconds) override {
        sleeps.push_back(nanoseconds);
        now += nanoseconds;
    }
};

class FakeRenderer : public IGameRenderer {
public:
    bool ready = true;
    bool uiStarts = true;
    std::vector<bool> drawResults;  // per draw; missing entries draw fine
    int startUiCalls = 0;
    int waitIdleCalls = 0;
    struct Draw {
        bool withUi = false;
        std::set<std::string> windows;  // windows shown in that frame's interface
        bool flashWhite = false;        // an opaque white quad on the foreground
    };
    std::vector<Draw> draws;
    std::unique_ptr<HeadlessUi> ui;

    bool initialized() const override { return ready; }
    bool uiReady() const override { return ui != nullptr; }
    bool startUi() override {
        ++startUiCalls;
        if (!uiStarts) {
            return false;
        }
        // Tall enough for the pause menu with every section open.
        ui = std::make_unique<HeadlessUi>(1600.0f, 2000.0f);
        return true;
    }
    void beginUiFrame() override {}
    bool drawFrame(const RenderFrame&, bool withUi) override;
    void waitIdle() override { ++waitIdleCalls; }
};

} // namespace halvek::test
