// Texture editor and model/skeleton editor.
#include "editor/panels/AssetEditors.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <imgui.h>

#include "editor/panels/SectionHeading.h"
#include "editor/state/EditorState.h"
#include "editor/world/AssetPlacement.h"
#include "platform/desktop/DesktopCalls.h"

namespace halvek {

namespace {
// The red-orange colour used for every error line in both editors.
const ImVec4 kErrorColour(1.0f, 0.4f, 0.35f, 1.0f);

// The path is made absolute and turned into a file URL for the platform call. A failure leaves
// only a message on the status line.
void openWithSystem(EditorState& state, const std::filesystem::path& path) {
    std::string error;
    if (!platform::openUrl(platform::fileUrl(std::filesystem::absolute(path)), error)) {
        state.statusText = "Cannot open " + path.string() + ": " + error;
    }
}

// The open editors hold an index into state.assets, so it is checked against the list's current
// size before each use.
bool validIndex(const EditorState& state, int index) {
    return index >= 0 && index < static_cast<int>(state.assets.size());
}

// The summary of a model from its imported mesh; empty while the model still
// imports in the background.
std::optional<ModelEditorInfo> summariseModel(EditorState& state, const std::string& path) {
    ModelEditorInfo info;
    // The import is moved ahead first. A missing mesh whose import is still pending gives nullopt,
    // so the caller caches nothing and asks again next frame. A mesh that is missing and no longer
    // pending is a final failure, described by the import's message or a fallback line.
    state.gpuCache.importMeshFirst(path);
    const MeshAsset* mesh = state.gpuCache.loadMeshCached(path);
    if (!mesh && state.gpuCache.meshImportPending(path)) return std::nullopt;
    if (mesh) {
        info.vertexCount = state.gpuCache.meshVertexCount(path);
        info.triangleCount = state.gpuCache.meshTriangleCount(path);
        info.boundsMin = mesh->boundsMin;
        info.boundsMax = mesh->boundsMax;
    } else {
        info.error = state.gpuCache.meshImportFailure(path);
        if (info.error.empty()) info.error = "Cannot import mesh: " + path;
    }
    return info;
}

void characterSection(EditorState& state, const std::filesystem::path& assetPath, const SkeletonInfo& skeleton) {
    // paintBone is the bone clicked in the skeleton tree. The pose override section here also uses
    // it.
    const int bone = state.paintBone;
    const bool boneValid = bone >= 0 && bone < static_cast<int>(skeleton.bones.size());
    if (boneValid) {
        ImGui::Text("Vybraná kost: %s", skeleton.bones[static_cast<std::size_t>(bone)].name.c_str());
        ImGui::Text("Parent index: %d", skeleton.bones[static_cast<std::size_t>(bone)].parent);
    } else {
        ImGui::TextDisabled("Vyber kost vlevo.");
    }

    // The section works only on the selected entity, and only when its mesh is the same file as
    // this asset. sameFile is used because the two paths may be spelled differently.
    Entity* instance = state.scene.findEntity(state.selectedEntityId);
    // Scene paths may be relative to the engine root, asset paths are full.
    if (instance != nullptr &&
        (!instance->mesh || !state.gpuCache.sameFile(instance->mesh->path, assetPath.string()))) {
        instance = nullptr;
    }
    if (instance == nullptr) {
        ImGui::TextDisabled("Vyber instanci tohoto modelu ve scéně, pokud chceš upravovat Character/Skin metadata.");
        return;
    }
    if (!instance->character) {
        if (ImGui::Button("Přidat Character komponentu k této instanci")) {
            // The id is kept, the history entry is pushed, and then the entity is found again by
            // that id before the component is added with this asset as its rig source.
            const std::uint64_t id = instance->id;
            state.undoHistory.push("Přidat Character");
            if (Entity* entity = state.scene.findEntity(id)) {
                entity->character = CharacterComponent{};
                entity->character->rigSource = assetPath.string();
            }
        }
        return;
    }
    CharacterComponent& character = *instance->character;
    ImGui::Text("Instance: %s", instance->name.c_str());
    ImGui::Checkbox("Player controllable", &character.playerControlled);
    // The palette size shown is the bone count of the instance's cached mesh, or 0 while that mesh
    // is not loaded.
    const MeshAsset* mesh = state.gpuCache.loadMeshCached(instance->mesh->path);
    ImGui::TextColored(ImVec4(0.4f, 1.0f, 0.55f, 1.0f), "GPU skeletal skinning: ACTIVE | palette %zu bones",
                       mesh != nullptr ? mesh->bones.size() : std::size_t{0});

    if (boneValid) {
        const std::string& boneName = skeleton.bones[static_cast<std::size_t>(bone)].name;
        sectionHeading("Pose override vybrané kosti");
        // An override belongs to a bone by name, and the first match is the one edited.
        auto found = std::find_if(character.poseOverrides.begin(), character.poseOverrides.end(),
                                  [&](const BonePoseOverride& o) { return o.bone == boneName; });
        if (found != character.poseOverrides.end()) {
            ImGui::DragFloat3("Bone translation", &found->offset.x, 0.005f, 0.0f, 0.0f, "%.3f");
            ImGui::DragFloat3("Bone rotation", &found->rotationDegrees.x, 0.25f, 0.0f, 0.0f, "%.3f");
            ImGui::DragFloat3("Bone scale", &found->scale.x, 0.01f, 0.01f, 10.0f, "%.3f");
            if (ImGui::Button("Reset pose override")) {
                // The position is taken before the history push, and the override is then erased
                // at that position.
                const std::size_t at = static_cast<std::size_t>(found - character.poseOverrides.begin());
                state.undoHistory.push("Reset Bone Pose");
                character.poseOverrides.erase(character.poseOverrides.begin() + static_cast<std::ptrdiff_t>(at));
            }
        } else if (ImGui::Button("+ Vytvořit pose override")) {
            state.undoHistory.push("Přidat Bone Pose");
            BonePoseOverride pose;
            pose.bone = boneName;
            character.poseOverrides.push_back(pose);
        }
    }

    sectionHeading("Weight Paint");
    ImGui::SliderFloat("Brush radius##model", &state.weightBrushRadius, 6.0f, 180.0f, "%.0f px");
    ImGui::SliderFloat("Target weight##model", &state.targetWeight, 0.0f, 1.0f, "%.2f");
    ImGui::Checkbox("Erase##model", &state.eraseWeights);
    // brushTool 3 is weight paint. The button toggles it, and pressing it while active sets the
    // tool back to 0.
    if (ImGui::Button(state.brushTool == 3 ? "✓ WEIGHT PAINT aktivní" : "Aktivovat WEIGHT PAINT")) {
        state.brushTool = state.brushTool == 3 ? 0 : 3;
    }
    ImGui::SameLine();
    // The button is always drawn because it comes first in the test. A click with no overrides
    // pushes no history entry and changes nothing.
    if (ImGui::Button("Clear weight overrides") && !character.weightOverrides.empty()) {
        state.undoHistory.push("Vyčistit Weight Paint");
        character.weightOverrides.clear();
    }
    ImGui::TextDisabled("Persistent weight overrides: %zu", character.weightOverrides.size());

    sectionHeading("Skin sloty");
    for (std::size_t i = 0; i < character.skinSlots.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        // Each slot is copied into a zeroed fixed buffer holding at most 383 bytes, so the text
        // always ends in a zero byte.
        char text[384] = {};
        const std::string& slot = character.skinSlots[i];
        std::copy_n(slot.begin(), std::min<std::size_t>(slot.size(), sizeof(text) - 1), text);
        if (ImGui::InputText("Skin / material", text, sizeof(text))) character.skinSlots[i] = text;
        ImGui::SameLine();
        // The click is read before PopID so the button keeps its per-slot id. The loop stops after
        // an erase because the remaining slots have shifted down by one.
        const bool remove = ImGui::SmallButton("X");
        ImGui::PopID();
        if (remove) {
            state.undoHistory.push("Odebrat skin slot");
            character.skinSlots.erase(character.skinSlots.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    if (ImGui::Button("+ Skin slot")) {
        state.undoHistory.push("Přidat skin slot");
        character.skinSlots.emplace_back();
    }
}
} // namespace

// 65 pixels are kept off the height, each side is at least 64 pixels, and a zero size counts as 1.
// For example, a 700x500 area and a 1024x512 texture give min(435/512, 700/1024) = 0.68, so the
// image is drawn at about 700x350.
float textureFitScale(float availableWidth, float availableHeight, int width, int height) {
    const float byHeight = std::max(availableHeight - 65.0f, 64.0f) / static_cast<float>(std::max(height, 1));
    const float byWidth = std::max(availableWidth, 64.0f) / static_cast<float>(std::max(width, 1));
    return std::min(byHeight, byWidth);
}

// Nothing is redone while the loaded info still matches the file's path, size and write time. A
// change to the file on disk resets it and queries the cache again.
void refreshTextureEditorInfo(TextureEditorInfo& info, EditorGpuAssetCache& cache, const std::string& assetPath) {
    const std::filesystem::path path = cache.resolve(assetPath);
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    const std::filesystem::file_time_type modified = ec ? std::filesystem::file_time_type{}
                                                        : std::filesystem::last_write_time(path, ec);
    // Info that is not loaded yet fails this test, so it is refreshed every frame until the decode
    // is done or fails.
    if (info.loaded && info.path == path && info.size == size && info.modified == modified) return;
    info = TextureEditorInfo{};
    info.path = path;
    info.size = size;
    info.modified = modified;
    // The file is read only by the worker that decodes it for the view: its
    // size is known once that decode is done.
    if (const TextureFileSize* decoded = cache.textureFileSize(assetPath)) {
        info.loaded = true;
        info.width = decoded->width;
        info.height = decoded->height;
        info.mipLevels = decoded->storedMips;
    } else if (std::string failure = cache.textureImportFailure(assetPath); !failure.empty()) {
        info.loaded = true;
        info.error = std::move(failure);
    }
}

void drawTextureEditor(EditorState& state) {
    if (!state.textureEditorOpen || !validIndex(state, state.textureEditorAsset)) return;
    const int index = state.textureEditorAsset;
    // The entry is a copy, so it stays valid to the end of the function whatever the buttons do to
    // state.assets.
    const AssetEntry asset = state.assets[static_cast<std::size_t>(index)];
    ImGui::SetNextWindowSize(ImVec2(760.0f, 640.0f), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Texture Editor", &state.textureEditorOpen)) {
        ImGui::TextUnformatted(asset.path.filename().string().c_str());
        ImGui::SameLine();
        ImGui::TextDisabled("%s", asset.path.string().c_str());
        try {
            TextureEditorInfo& info = state.textureEditorInfo;
            refreshTextureEditorInfo(info, state.gpuCache, asset.path.string());
            // Throwing sends this error to the same red line as exceptions from the cache calls,
            // and the buttons below are still drawn after the catch.
            if (!info.error.empty()) throw std::runtime_error(info.error);
            const std::uint32_t handle = state.gpuCache.gpuTextureForPath(asset.path.string());
            if (!info.loaded) {
                ImGui::TextDisabled("Decoding texture: %s", asset.path.string().c_str());
            } else {
                ImGui::Text("%d x %d | mip levels %u | %.1f KB", info.width, info.height, info.mipLevels,
                            static_cast<double>(asset.sizeBytes) / 1024.0);
            }
            // The image is drawn only when the texture has a GPU handle, its size is known and a
            // backend gives a nonzero id for it.
            const std::uint64_t id =
                handle != 0 && info.loaded && state.backend ? state.backend->textureId(handle) : 0;
            if (id != 0) {
                const ImVec2 room = ImGui::GetContentRegionAvail();
                const float s = textureFitScale(room.x, room.y, info.width, info.height);
                ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id)),
                             ImVec2(static_cast<float>(info.width) * s, static_cast<float>(info.height) * s));
            }
        } catch (const std::exception& e) {
            ImGui::TextColored(kErrorColour, "%s", e.what());
        }
        // The asset is inserted at the world origin.
        if (ImGui::Button("Přiřadit vybrané entitě")) insertAssetIntoWorld(state, index, glm::vec3(0.0f));
        ImGui::SameLine();
        if (ImGui::Button("Otevřít ve Windows")) openWithSystem(state, asset.path);
    }
    ImGui::End();
}

void drawModelEditor(EditorState& state) {
    if (!state.modelEditorOpen || !validIndex(state, state.modelEditorAsset)) return;
    const AssetEntry asset = state.assets[static_cast<std::size_t>(state.modelEditorAsset)];
    const std::string key = asset.path.string();
    // Both are read by import workers; until they are done the editor shows
    // that the model is importing.
    if (!state.modelInfoCache.contains(key)) {
        if (std::optional<ModelEditorInfo> summary = summariseModel(state, key))
            state.modelInfoCache.emplace(key, std::move(*summary));
    }
    // The skeleton is cached only once the GPU cache lists it. Until then the empty placeholder
    // below is shown.
    if (!state.skeletonInfoCache.contains(key)) {
        if (const SkeletonInfo* listed = state.gpuCache.skeletonCached(key))
            state.skeletonInfoCache.emplace(key, *listed);
    }
    // The placeholders stand in while nothing is cached: the summary reports the import as its
    // error, and the skeleton has no bones.
    ModelEditorInfo importingInfo;
    importingInfo.error = "Importing model: " + key;
    SkeletonInfo importingSkeleton;
    const auto infoEntry = state.modelInfoCache.find(key);
    const auto skeletonEntry = state.skeletonInfoCache.find(key);
    const ModelEditorInfo& info = infoEntry != state.modelInfoCache.end() ? infoEntry->second : importingInfo;
    const SkeletonInfo& skeleton =
        skeletonEntry != state.skeletonInfoCache.end() ? skeletonEntry->second : importingSkeleton;

    ImGui::SetNextWindowSize(ImVec2(900.0f, 650.0f), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Model / Skeleton Editor", &state.modelEditorOpen)) {
        ImGui::TextUnformatted(asset.path.filename().string().c_str());
        ImGui::TextDisabled("%s", key.c_str());
        ImGui::Separator();
        if (info.error.empty()) {
            ImGui::Text("Vertices: %zu | Triangles: %zu", static_cast<std::size_t>(info.vertexCount),
                        static_cast<std::size_t>(info.triangleCount));
            ImGui::Text("Bounds: [%.2f %.2f %.2f] -> [%.2f %.2f %.2f]", info.boundsMin.x, info.boundsMin.y,
                        info.boundsMin.z, info.boundsMax.x, info.boundsMax.y, info.boundsMax.z);
        } else {
            ImGui::TextColored(kErrorColour, "%s", info.error.c_str());
        }
        ImGui::Text("Bones: %zu | Animation clips/stacks: %zu", skeleton.bones.size(),
                    static_cast<std::size_t>(skeleton.clipCount));
        if (!skeleton.message.empty()) ImGui::TextDisabled("%s", skeleton.message.c_str());

        ImGui::BeginChild("##SkeletonTree", ImVec2(330.0f, 0.0f), true);
        sectionHeading("Kostra / Rig");
        const int boneCount = static_cast<int>(skeleton.bones.size());
        // Children of each bone, in bone order, found in one pass over the parents.
        std::vector<int> firstChild(skeleton.bones.size(), -1), nextSibling(skeleton.bones.size(), -1);
        for (int child = boneCount - 1; child >= 0; --child) {
            const int parent = skeleton.bones[static_cast<std::size_t>(child)].parent;
            // A parent outside the list links the bone to nothing.
            if (parent < 0 || parent >= boneCount) continue;
            nextSibling[static_cast<std::size_t>(child)] = firstChild[static_cast<std::size_t>(parent)];
            firstChild[static_cast<std::size_t>(parent)] = child;
        }
        // A std::function is needed because the lambda calls itself for each child.
        const std::function<void(int)> drawSkeletonTreeNode = [&](int i) {
            const bool leaf = firstChild[static_cast<std::size_t>(i)] < 0;
            ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_OpenOnArrow | ImGuiTreeNodeFlags_SpanAvailWidth;
            if (leaf) flags |= ImGuiTreeNodeFlags_Leaf;
            if (i == state.paintBone) flags |= ImGuiTreeNodeFlags_Selected;
            // Each bone gets a pointer id made from its index plus one. TreePop runs only when the
            // node is open.
            const bool open = ImGui::TreeNodeEx(reinterpret_cast<void*>(static_cast<std::intptr_t>(i + 1)), flags,
                                                "%s", skeleton.bones[static_cast<std::size_t>(i)].name.c_str());
            // A click selects the bone that characterSection shows and edits.
            if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) state.paintBone = i;
            if (open) {
                for (int child = firstChild[static_cast<std::size_t>(i)]; child >= 0;
                     child = nextSibling[static_cast<std::size_t>(child)])
                    drawSkeletonTreeNode(child);
                ImGui::TreePop();
            }
        };
        // Only bones with a negative parent start a tree, and their children are drawn through the
        // lists.
        for (int i = 0; i < boneCount; ++i) {
            if (skeleton.bones[static_cast<std::size_t>(i)].parent < 0) drawSkeletonTreeNode(i);
        }
        if (boneCount == 0) ImGui::TextDisabled("Asset neobsahuje skin/skeleton data.");
        ImGui::EndChild();

        ImGui::SameLine();
        ImGui::BeginChild("##SkeletonDetails", ImVec2(0.0f, 0.0f), true);
        sectionHeading("Character / Skin nastavení");
        // The asset path is passed so that characterSection can match the selected instance's mesh
        // against this model.
        characterSection(state, asset.path, skeleton);
        ImGui::Separator();
        ImGui::TextWrapped(
            "Rig hierarchy je načtená z FBX/glTF. GPU skeletal skinning používá per-character bone palette přímo "
            "ve Vulkan vertex shaderu. WEIGHT PAINT ve Viewportu zapisuje persistentní váhy vrcholů zvolené kosti a "
            "změna se okamžitě propíše do GPU meshe.");
        if (ImGui::Button("Otevřít zdrojový model ve Windows")) openWithSystem(state, asset.path);
        ImGui::EndChild();
    }
    ImGui::End();
}

} // namespace halvek
