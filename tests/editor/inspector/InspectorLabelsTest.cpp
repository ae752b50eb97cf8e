// The Inspector in whole editor frames at the default window size, in the
// font the editor loads: with every section open, in each language, no label
// beside a widget, no status line and no row of buttons runs past the panel's
// edge, where the panel would cut it, and no text runs up to the scroll bar.
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "editor/state/EditorState.h"
#include "engine/assets/import/MeshAsset.h"
#include "tests/support/EditorFont.h"
#include "tests/support/EditorHarness.h"
#include "tests/support/ShownText.h"

namespace halvek {
namespace {

using test::EditorHarness;

constexpr const char* kMesh = "models/characters/hero_with_a_long_rig_name.glb";

// Every component the Inspector has a section for, with the longer variant
// of each section switched on (spatial sound, wind and hit points, a trigger
// action, a skinned mesh for the weight-paint block).
void addEveryComponent(EditorState& state, Entity& entity) {
    entity.mesh = MeshComponent{kMesh, 0, true};
    entity.terrain = TerrainComponent{};
    entity.terrain->resolution = 17;
    entity.material = MaterialComponent{};
    entity.material->textures[0] = "textures/ground/very_long_folder_name/ground_albedo_4096.png";
    entity.rigidBody = RigidBodyComponent{};
    entity.animation = AnimationComponent{"Walk", 0.0f, 1.0f, true, true};
    entity.replication = ReplicationComponent{true, true, true, 0};
    entity.ai = AiComponent{true, "qwen15-local", "npc", "A guard", "guard-1", 80};
    entity.playerStart = PlayerStartComponent{true, true, 1.68f};
    entity.audioSource = AudioSourceComponent{"sounds/ambience/forest_birds_long_loop.wav", 1.0f, 1.0f, true,
                                              true, true, 0.0f, 0.0f, 1.0f, 24.0f};
    entity.vegetation = VegetationComponent{true, true, 0.12f, 1.0f, 100.0f, "chop"};
    entity.character = CharacterComponent{};
    entity.character->rigSource = kMesh;
    entity.trigger = TriggerComponent{};
    entity.trigger->actions.push_back(TriggerAction{});
    MeshAsset rig;
    rig.bones.resize(2);
    rig.bones[0].name = "mixamorig:Hips";
    rig.bones[1].name = "mixamorig:LeftHandThumb1";
    state.gpuCache.meshAssets[state.gpuCache.key(kMesh)] = rig;
}

struct Case {
    const char* what;
    void (*prepare)(EditorState&, Entity&);
};

const Case kCases[] = {
    {"every component, a streamed landscape, a box trigger",
     [](EditorState& state, Entity& entity) {
         addEveryComponent(state, entity);
         entity.terrain->tilesX = 4;
         entity.terrain->tilesZ = 3;
     }},
    {"every component, a one-tile terrain with its file, a sphere trigger",
     [](EditorState& state, Entity& entity) {
         addEveryComponent(state, entity);
         entity.terrain->sourcePath = (state.engineRoot / "assets" / "terrain" / "Terrain_entity_1.obj").string();
         entity.trigger->shape = TriggerShape::Sphere;
     }},
    {"only a mesh: the sections' add buttons",
     [](EditorState&, Entity& entity) { entity.mesh = MeshComponent{kMesh, 0, true}; }},
};

constexpr UiLanguage kLanguages[] = {UiLanguageCzech, UiLanguageEnglish, UiLanguageGerman};

// An editor at the default window size in the editor's own UI font, showing
// one selected entity in the Inspector.
struct InspectorAtDefaultSize {
    EditorHarness editor;

    InspectorAtDefaultSize(UiLanguage language, const Case& c) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1600.0f, 900.0f);
        test::useEditorFont();
        EditorState& state = editor.state();
        state.language = language;
        state.scene.entities().clear();
        Entity& entity = state.scene.createEntity("Probe");
        state.selectedEntityId = entity.id;
        c.prepare(state, entity);
        // A few frames: the scroll bar and the label column follow the
        // content of the frame before.
        for (int i = 0; i < 3; ++i) editor.frame();
    }
};

TEST(InspectorLabels, EverySectionShowsWholeAtTheDefaultSize) {
    for (const UiLanguage language : kLanguages) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.what) + ", language " + std::to_string(language));
            InspectorAtDefaultSize inspector(language, c);
            ImGuiWindow* panel = nullptr;
            for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
                if (window->Active && std::string(window->Name).find("/Inspector_") != std::string::npos) panel = window;
            }
            ASSERT_NE(panel, nullptr) << "the Inspector was drawn";
            // Labels beside widgets, status lines and rows of buttons all move
            // the cursor's reach; past the work area they are cut.
            EXPECT_LE(panel->DC.CursorMaxPos.x, panel->WorkRect.Max.x + 0.5f)
                << "reaches " << panel->DC.CursorMaxPos.x - panel->WorkRect.Max.x << " px past the panel's edge";
            // What shows of them keeps the item spacing clear of the scroll
            // bar, or it reads as cut.
            const test::TextEnd end = test::shownTextEndScrolling(*panel, [&] { inspector.editor.frame(); });
            const float gap = panel->InnerRect.Max.x - end.x;
            EXPECT_GE(gap, ImGui::GetStyle().ItemSpacing.x)
                << "text ends " << gap << " px from the scroll bar, on the row \"" << end.line << "\"";
        }
    }
}

} // namespace
} // namespace halvek
