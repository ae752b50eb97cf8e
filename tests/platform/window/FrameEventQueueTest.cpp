// Events handed out frame by frame: a key or button changes state at most once
// in a frame, the rest waits for the next frames in its order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window/FrameEventQueue.h"

namespace halvek::platform {
namespace {

// "Z+" / "Z-" a key press / release, "Z*" a repeat, "L+" / "L-" the left
// button, "m" a mouse motion. "C" is the left Ctrl key; key events carry the
// modifiers held after them in `modifiers`, as SDL's do.
SDL_Event named(const std::string& name, Uint16& modifiers) {
    SDL_Event e{};
    if (name == "m") {
        e.type = SDL_MOUSEMOTION;
        return e;
    }
    const char what = name[0];
    const char how = name[1];
    if (what == 'L' || what == 'R') {
        e.type = how == '+' ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = what == 'L' ? SDL_BUTTON_LEFT : SDL_BUTTON_RIGHT;
        return e;
    }
    e.type = how == '-' ? SDL_KEYUP : SDL_KEYDOWN;
    e.key.repeat = how == '*' ? 1 : 0;
    e.key.keysym.scancode = what == 'C' ? SDL_SCANCODE_LCTRL : SDL_GetScancodeFromName(std::string(1, what).c_str());
    if (what == 'C') modifiers = how == '-' ? 0 : KMOD_LCTRL;
    e.key.keysym.mod = modifiers;
    return e;
}

std::string nameOf(const SDL_Event& e) {
    switch (e.type) {
    case SDL_MOUSEMOTION: return "m";
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        return std::string(e.button.button == SDL_BUTTON_LEFT ? "L" : "R") + (e.type == SDL_MOUSEBUTTONDOWN ? "+" : "-");
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const char what = e.key.keysym.scancode == SDL_SCANCODE_LCTRL ? 'C' : SDL_GetScancodeName(e.key.keysym.scancode)[0];
        const char how = e.type == SDL_KEYUP ? '-' : (e.key.repeat != 0 ? '*' : '+');
        return std::string{what, how};
    }
    default: return "?";
    }
}

struct FrameEvents : ::testing::Test {
    void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError(); }
    void TearDown() override { SDL_Quit(); }
};

TEST_F(FrameEvents, AKeyOrButtonChangesOnceAFrame) {
    using Frames = std::vector<std::vector<std::string>>;
    struct Case {
        std::vector<std::string> pushed;
        Frames frames;
    };
    const Case cases[] = {
        {{"Z+", "Z-"}, {{"Z+"}, {"Z-"}}},
        {{"C+", "Z+", "Z-", "C-"}, {{"C+", "Z+"}, {"Z-", "C-"}}},  // Ctrl+Z within one frame
        // A press is seen with the modifiers it was made with, whichever key is let go first.
        {{"C+", "Z+", "Z-", "Z+", "C-", "Z-"}, {{"C+", "Z+"}, {"Z-"}, {"Z+"}, {"C-", "Z-"}}},  // Ctrl+Z twice
        {{"Z+", "C+", "C-", "Z-"}, {{"Z+"}, {"C+"}, {"C-", "Z-"}}},  // Z, then Ctrl
        {{"Z+", "Z*", "Z*", "Z-"}, {{"Z+", "Z*", "Z*"}, {"Z-"}}},  // repeats change nothing
        {{"A+", "A-", "B+", "B-"}, {{"A+"}, {"A-", "B+"}, {"B-"}}},  // order kept
        {{"L+", "m", "L-", "L+", "L-"}, {{"L+", "m"}, {"L-"}, {"L+"}, {"L-"}}},  // a double click
        {{"L+", "R+", "m", "R-", "L-"}, {{"L+", "R+", "m"}, {"R-", "L-"}}},
        {{"m", "m"}, {{"m", "m"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.pushed));
        Uint16 modifiers = 0;
        for (const std::string& name : c.pushed) {
            SDL_Event e = named(name, modifiers);
            ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
        }
        FrameEventQueue queue;
        Frames frames;
        for (int frame = 0; frame < 8; ++frame) {
            std::vector<std::string> seen;
            SDL_Event e;
            while (queue.poll(e)) seen.push_back(nameOf(e));
            if (!seen.empty()) frames.push_back(seen);
        }
        EXPECT_EQ(frames, c.frames);
    }
}

} // namespace
} // namespace halvek::platform
