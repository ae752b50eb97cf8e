// The run loop's kept frame record: each turn the callback must see a record
// equal to a default-built one, whatever the previous turn wrote into it.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/api/RenderFrameReuse.h"

namespace halvek {
namespace {

// One case writes a field away from its default and tests whether it is back; std::function lets
// the checks capture the fresh record by reference for matrices, viewports and the network status
// text.
struct LeakCase {
    std::string field;
    std::function<void(RenderFrame&)> write;
    std::function<bool(const RenderFrame&)> isDefault;
};

// Each case writes into a new frame, asserts that the write took effect so a write equal to the
// default cannot pass unnoticed, resets the frame and then checks the default again.
TEST(RenderFrameReuse, NothingWrittenInOneTurnReachesTheNext) {
    const RenderFrame fresh;
    const std::vector<LeakCase> cases = {
        {"drawItems", [](RenderFrame& f) { f.drawItems.resize(3); }, [](const RenderFrame& f) { return f.drawItems.empty(); }},
        {"lights", [](RenderFrame& f) { f.lights.resize(2); }, [](const RenderFrame& f) { return f.lights.empty(); }},
        {"windowTitle", [](RenderFrame& f) { f.windowTitle = "Halvek - scene.fwscene"; },
         [](const RenderFrame& f) { return f.windowTitle.empty(); }},
        {"captureMouse", [](RenderFrame& f) { f.captureMouse = true; }, [](const RenderFrame& f) { return !f.captureMouse; }},
        {"sceneRevision", [](RenderFrame& f) { f.sceneRevision = 41; }, [](const RenderFrame& f) { return f.sceneRevision == 0; }},
        {"viewProjection", [](RenderFrame& f) { f.viewProjection[3][0] = 5.0f; },
         [&](const RenderFrame& f) { return f.viewProjection == fresh.viewProjection; }},
        {"viewport", [](RenderFrame& f) { f.viewport = {10, 20, 300, 200}; },
         [&](const RenderFrame& f) { return f.viewport == fresh.viewport; }},
        {"drawDistance", [](RenderFrame& f) { f.drawDistance = 90.0f; }, [](const RenderFrame& f) { return f.drawDistance == 0.0f; }},
        {"occlusionCulling", [](RenderFrame& f) { f.occlusionCulling = false; },
         [](const RenderFrame& f) { return f.occlusionCulling; }},
        {"staticCache", [](RenderFrame& f) { f.staticCache = false; }, [](const RenderFrame& f) { return f.staticCache; }},
        {"game.toastText", [](RenderFrame& f) { f.game.toastText = "Saved"; },
         [](const RenderFrame& f) { return f.game.toastText.empty(); }},
        {"game.killFeed", [](RenderFrame& f) { f.game.killFeed.push_back("a > b"); },
         [](const RenderFrame& f) { return f.game.killFeed.empty(); }},
        {"game.networkStatus", [](RenderFrame& f) { f.game.networkStatus = "ONLINE"; },
         [&](const RenderFrame& f) { return f.game.networkStatus == fresh.game.networkStatus; }},
    };
    for (const LeakCase& c : cases) {
        RenderFrame frame;
        c.write(frame);
        // An ASSERT inside the loop ends the whole test, since a case whose write registered
        // nothing cannot test the reset.
        ASSERT_FALSE(c.isDefault(frame)) << c.field << ": the write changed nothing";
        resetRenderFrame(frame);
        EXPECT_TRUE(c.isDefault(frame)) << c.field;
    }
}

// The table fixes the storage rule at a quarter: after a turn using 250 of 1000 slots both lists
// keep capacity of at least 1000, after 249 or 0 the storage is released to zero capacity.
TEST(RenderFrameReuse, ListsKeepTheirStorageOnlyWhileItIsUsed) {
    struct Case {
        std::string name;
        std::size_t grownTo;  // items of a large earlier turn
        std::size_t used;     // items of the turn just drawn
        bool kept;
    };
    const std::vector<Case> cases = {
        {"same size each turn", 1000, 1000, true},
        {"a little fewer", 1000, 600, true},
        {"a quarter", 1000, 250, true},
        {"scene shrank", 1000, 249, false},
        {"nothing drawn", 1000, 0, false},
    };
    for (const Case& c : cases) {
        RenderFrame frame;
        frame.drawItems.resize(c.grownTo);
        frame.lights.resize(c.grownTo);
        // This first reset sees lists using all their storage, so capacity stays at grownTo; the
        // second reset is the one that judges the smaller turn.
        resetRenderFrame(frame);
        frame.drawItems.resize(c.used);
        frame.lights.resize(c.used);
        resetRenderFrame(frame);
        // Whatever happens to the storage, a reset always leaves the list empty.
        EXPECT_TRUE(frame.drawItems.empty()) << c.name;
        EXPECT_EQ(frame.drawItems.capacity() >= c.grownTo, c.kept) << c.name << ": draw items";
        EXPECT_EQ(frame.lights.capacity() >= c.grownTo, c.kept) << c.name << ": lights";
        if (!c.kept) {
            // When storage is released it must go entirely, not merely shrink below grownTo.
            EXPECT_EQ(frame.drawItems.capacity(), 0u) << c.name;
        }
    }
}

} // namespace
} // namespace halvek
