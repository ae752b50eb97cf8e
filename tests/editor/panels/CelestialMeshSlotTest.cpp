// The sky body mesh slot: names, reset, and drops from a drag source.
#include "editor/panels/CelestialMeshSlot.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "editor/state/EditorState.h"
#include "tests/support/EditorHarness.h"
#include "tests/support/ItemSearch.h"

namespace halvek {
namespace {

// Fixture drawing three celestial mesh slots in a window named "Slots" beside a drag source; each
// slot writes into its own string member, so a test can see which slot a drop changed and that the
// others stayed put.
class CelestialMeshSlot : public ::testing::Test {
protected:
    // The asset list order fixes the payload indexes the tests send: 0 is the moon mesh, 1 the
    // texture, 2 the sun mesh, so 3 is one past the end.
    void SetUp() override {
        // The moon lies below the engine root, the other two elsewhere.
        state().assets = {{editor_.root() / "assets" / "sky" / "moon.glb", AssetKind::Mesh, 10},
                          {"/root/assets/sky/moon.png", AssetKind::Texture, 10},
                          {"/root/assets/sky/sun.glb", AssetKind::Mesh, 10}};
    }
    EditorState& state() { return editor_.state(); }

    // The three rows as the World panel draws them, after a drag source
    // that offers `payload_`.
    std::string frame() {
        // The source button is drawn before the slots so its payload is set in the same frame the
        // slots check for a drop.
        return editor_.ui().frameInWindow("Slots", [&] {
            ImGui::Button("Source");
            if (ImGui::BeginDragDropSource()) {
                // The size comes from `payload_`, so tests can offer payloads of the wrong length
                // as well as wrong values.
                ImGui::SetDragDropPayload(kAssetIndexPayload, payload_.data(), payload_.size());
                ImGui::EndDragDropSource();
            }
            // Each slot gets its own id suffix so the identical button labels in the three rows do
            // not collide; the sun's reset button is "Vrátit výchozí##SunMeshSlot".
            drawCelestialMeshSlot(state(), "Slunce", sun_, "SunMeshSlot");
            drawCelestialMeshSlot(state(), "Měsíc", moon_, "MoonMeshSlot");
            drawCelestialMeshSlot(state(), "Hvězdy", stars_, "StarMeshSlot");
        });
    }

    // Drags from the source onto a slot's drop button and lets go.
    void drop(const char* slotId, std::vector<unsigned char> payload) {
        // Stored before any frame runs, so every frame of the gesture offers the same bytes.
        payload_ = std::move(payload);
        ImGuiWindow* window = ImGui::FindWindowByName("Slots");
        ASSERT_NE(window, nullptr);
        // Both lookups rerun `frame()` while hovering, which assumes the window already exists
        // from an earlier frame, checked just above.
        const ImVec2 source = test::findItemByHover(window, test::itemId("Slots", {}, "Source"), [&] { frame(); });
        const ImVec2 target =
            test::findItemByHover(window, test::itemId("Slots", {slotId}, "Přetáhni sem Mesh"), [&] { frame(); });
        ASSERT_GE(source.x, 0.0f);
        ASSERT_GE(target.x, 0.0f);
        // The drag spans several frames: a press on the source, three held frames over the target
        // so ImGui starts the drag and hovers the drop button, then a release and two more frames
        // so the drop is delivered and its result drawn.
        test::setMouse(source, true);
        frame();
        for (int i = 0; i < 3; ++i) {
            test::setMouse(target, true);
            frame();
        }
        test::setMouse(target, false);
        frame();
        frame();
    }

    // Raw host-order bytes of a 32-bit index, four bytes long; the eight- and two-byte cases in
    // `OtherPayloadsAreIgnored` show that other lengths are rejected.
    static std::vector<unsigned char> index(std::int32_t value) {
        std::vector<unsigned char> bytes(sizeof value);
        std::memcpy(bytes.data(), &value, sizeof value);
        return bytes;
    }

    test::EditorHarness editor_;
    // Index 0 by default, the moon mesh.
    std::vector<unsigned char> payload_ = index(0);
    // Only the sun starts with a mesh, so the moon and stars rows show the default-model text.
    std::string sun_ = "/root/assets/sky/sun.glb";
    std::string moon_;
    std::string stars_;
};

// A set slot shows only the file name, an empty one shows "výchozí model", and the reset button
// exists only while a path is set.
TEST_F(CelestialMeshSlot, ShowsTheFileNameAndResets) {
    std::string shown = frame();
    EXPECT_TRUE(test::shows(shown, "Slunce: sun.glb")) << shown;
    EXPECT_TRUE(test::shows(shown, "Měsíc: výchozí model")) << shown;
    EXPECT_TRUE(test::shows(shown, "Vrátit výchozí")) << shown;
    // The press lands during the next frame, which clears `sun_`; the frame after that draws the
    // row without its reset button.
    test::pressNextFrame(test::itemId("Slots", {}, "Vrátit výchozí##SunMeshSlot"));
    frame();
    EXPECT_EQ(sun_, "");
    shown = frame();
    EXPECT_TRUE(test::shows(shown, "Slunce: výchozí model")) << shown;
    EXPECT_FALSE(test::shows(shown, "Vrátit výchozí")) << shown;
}

// The moon mesh lies under the engine root, so the slot stores it relative to the root as
// "assets/sky/moon.glb", and only the moon slot changes.
TEST_F(CelestialMeshSlot, DroppedMeshSetsOnlyThatSlot) {
    // Creates the "Slots" window that `drop` looks up.
    frame();
    drop("MoonMeshSlot", index(0));
    EXPECT_EQ(moon_, "assets/sky/moon.glb");
    EXPECT_EQ(sun_, "/root/assets/sky/sun.glb");
    EXPECT_EQ(stars_, "");
    EXPECT_EQ(state().statusText, "Měsíc používá vlastní model");
}

// None of these payloads may change the stars slot or the status text.
TEST_F(CelestialMeshSlot, OtherPayloadsAreIgnored) {
    frame();
    struct Case {
        const char* name;
        std::vector<unsigned char> payload;
    };
    // Index 2 is valid, but padding to eight bytes makes only the length wrong, so the rejection
    // comes from the size check alone.
    std::vector<unsigned char> eightBytes = index(2);
    eightBytes.resize(8, 0);
    const Case cases[] = {
        {"texture", index(1)},
        {"negative", index(-1)},
        {"past the end", index(3)},
        {"eight bytes", eightBytes},
        {"two bytes", {2, 0}},
    };
    for (const Case& c : cases) {
        drop("StarMeshSlot", c.payload);
        EXPECT_EQ(stars_, "") << c.name;
        EXPECT_EQ(state().statusText, "Ready") << c.name;
    }
    // The same gesture with a good payload does land; a mesh outside the
    // engine root keeps its absolute path.
    drop("StarMeshSlot", index(2));
    EXPECT_EQ(stars_, "/root/assets/sky/sun.glb");
}

} // namespace
} // namespace halvek
