// The defaults of every render record, as one table: other subsystems build
// these records default and rely on each value.
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "render/api/GameUiState.h"
#include "render/api/IRenderBackend.h"

namespace halvek {
namespace {

// Strings are shown in quotes, so a string field can never match a number rendered as text, for
// example "0" against 0, and an empty default shows as a visible pair of quotes.
std::string show(const std::string& v) { return "\"" + v + "\""; }
// String literals used as expected values need this overload; the template below has no branch
// that takes a plain character pointer.
std::string show(const char* v) { return show(std::string(v)); }
// Turns any other value into text, choosing the branch by type at compile time, so a field and its
// expected value can differ in type and still compare equal when their text matches, such as an
// unsigned width against the literal 1280.
template <typename T>
std::string show(const T& v) {
    std::ostringstream out;
    // bool is tested before the integral branch because it is an integral type itself and would
    // otherwise print as 1 or 0.
    if constexpr (std::is_same_v<T, bool>) {
        out << (v ? "true" : "false");
    } else if constexpr (std::is_enum_v<T>) {
        // An enum is printed as its integer, so an enum field can be listed against a plain number
        // in the table.
        out << static_cast<int>(v);
    } else if constexpr (std::is_integral_v<T>) {
        // Widening to long long makes every integer print as digits; an 8-bit unsigned field would
        // otherwise print as a character, and 1280u and 1280 both become "1280".
        out << static_cast<long long>(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        // The stream's default precision of six significant digits applies, so 1.3613568f prints
        // as 1.36136 and two floats that differ only past that digit show as equal.
        out << v;
    } else if constexpr (requires { v.length(); v[0]; }) {
        // glm vectors and matrices
        out << "(";
        // The loop counter is an int, so length() is cast to compare without a sign mismatch.
        for (int i = 0; i < static_cast<int>(v.length()); ++i) out << (i ? "," : "") << show(v[i]);
        out << ")";
    } else {
        // Any other iterable is shown in square brackets, element by element; a container expected
        // value therefore never matches a glm value, which uses parentheses.
        out << "[";
        bool first = true;
        for (const auto& e : v) {
            out << (first ? "" : ",") << show(e);
            first = false;
        }
        out << "]";
    }
    return out.str();
}

// One table entry: the field's name for the failure message, plus both values already rendered as
// text by show.
struct Row {
    std::string field;
    std::string actual;
    std::string expected;
};

// #obj "." #field builds the name, so ROW(c, width, 1280) gives "c.width", show(c.width) and
// show(1280); an expression such as drawItems.size() simply becomes part of the name. Macro
// arguments split at commas outside parentheses, which is why the braced vector literals in the
// table are wrapped in an extra pair of parentheses.
#define ROW(obj, field, expected) Row{#obj "." #field, show(obj.field), show(expected)}

// Each record type is built once by its default constructor, and every row compares one field of
// it with its expected value as text.
TEST(RenderRecordDefaults, EveryFieldHasItsDocumentedDefault) {
    const RenderBackendConfig c;
    const RayTracingSettings rt;
    const UpscalingSettings up;
    const RayTracingCapabilities rc;
    const RayTracingStatus rs;
    const UpscalingCapabilities uc;
    const UpscalingStatus us;
    const RenderFrame f;
    const DrawItem d;
    const FrameLight l;
    const InputState in;
    const MeshData mesh;
    const TextureData tex;
    // Expected value for every matrix field; the show output lists its columns, so any single
    // changed entry makes the text differ.
    const glm::mat4 identity(1.0f);
    // Expected value for string-list fields, shown as an empty pair of brackets.
    const std::vector<std::string> noStrings;

    // Rows are grouped by record in the order declared above; list fields are checked either by
    // size() or against an empty list, and fixed groups such as the six map votes against a vector
    // of the same length and values.
    const std::vector<Row> rows = {
        ROW(c, title, "Halvek Engine"), ROW(c, width, 1280), ROW(c, height, 720), ROW(c, vsync, false),
        ROW(c, fullscreen, false), ROW(c, frameRateLimit, 250), ROW(c, workerThreads, 0),
        ROW(c, multiGpuMode, 1), ROW(c, primaryShare, 0.5f), ROW(c, forcedGpuIndex, -1), ROW(c, hidden, false),
        ROW(c, gpuWorker, false), ROW(c, mouseSensitivity, 1.0f), ROW(c, invertMouseY, false),
        ROW(c, multiplayer, false), ROW(c, startInMainMenu, false),
        ROW(rt, enabled, false), ROW(rt, mode, 1), ROW(rt, quality, 2), ROW(rt, shadows, true),
        ROW(rt, reflections, true), ROW(rt, ambientOcclusion, true), ROW(rt, distance, 80.0f), ROW(rt, scale, 2.25f),
        ROW(up, enabled, false), ROW(up, backend, 1), ROW(up, quality, 1), ROW(up, sharpness, 0.2f),
        ROW(rc, accelerationStructures, false), ROW(rc, rayQuery, false), ROW(rc, softwareGpu, false),
        ROW(rc, softwareCpu, false), ROW(rc, gpuName, ""), ROW(rc, hardwareStatus, ""),
        ROW(rs, active, false), ROW(rs, requestedMode, 0), ROW(rs, resolvedPath, 0), ROW(rs, text, ""),
        ROW(uc, vendorId, 0), ROW(uc, deviceId, 0), ROW(uc, gpuName, ""), ROW(uc, fsrRuntimePresent, false),
        ROW(uc, vulkanAvailable, false), ROW(uc, dlssRuntimePresent, false), ROW(uc, nvidiaGpu, false),
        ROW(uc, dlssReady, false), ROW(uc, fsrStatus, ""), ROW(uc, dlssStatus, ""),
        ROW(us, active, false), ROW(us, requestedBackend, 0), ROW(us, resolvedBackend, 0), ROW(us, quality, 0),
        ROW(us, upscaleRatio, 0.0f), ROW(us, pluginLive, false), ROW(us, dispatched, false), ROW(us, reason, ""),

        ROW(f, viewProjection, identity), ROW(f, skyViewProjection, identity),
        ROW(f, cameraPosition, glm::vec3(0.0f)), ROW(f, viewport, (std::vector<int>{0, 0, 0, 0})),
        ROW(f, nearPlane, 0.06f), ROW(f, farPlane, 350.0f), ROW(f, verticalFov, 1.3613568f),
        ROW(f, lightDirection, glm::vec3(-0.35f, -1.0f, -0.25f)),
        ROW(f, clearColor, glm::vec4(0.012f, 0.018f, 0.025f, 1.0f)), ROW(f, drawItems.size(), 0),
        ROW(f, lights.size(), 0), ROW(f, windowTitle, ""), ROW(f, captureMouse, false), ROW(f, sceneRevision, 0),
        ROW(f, renderScale, 1.0f), ROW(f, targetFrameMs, 0.0f), ROW(f, dynamicResolution, true),
        ROW(f, clusterRange, 200.0f), ROW(f, shadowDistance, 80.0f), ROW(f, drawDistance, 0.0f),
        ROW(f, lodDistanceScale, 1.0f), ROW(f, occlusionExemptDistance, 0.0f),
        ROW(f, occlusionExemptRadius, 100000.0f), ROW(f, frustumCulling, true), ROW(f, occlusionCulling, true),
        ROW(f, instancing, true), ROW(f, clusteredLights, true), ROW(f, levelOfDetail, true),
        ROW(f, staticCache, true), ROW(f, descriptorCache, true), ROW(f, indirectDraws, true),
        ROW(f, parallelPrepare, true), ROW(f, deviceLocalGeometry, true),

        ROW(f, game.hudVisible, false), ROW(f, game.gameTitle, ""), ROW(f, game.gameSubtitle, ""),
        ROW(f, game.timerLabel, ""), ROW(f, game.qualityText, ""), ROW(f, game.rayTracingText, ""),
        ROW(f, game.aiAudioText, ""), ROW(f, game.drawDistance, 0.0f), ROW(f, game.missionTitle, ""),
        ROW(f, game.missionLines, noStrings), ROW(f, game.interactionPrompt, ""), ROW(f, game.interactionTitle, ""),
        ROW(f, game.interactionProgress, -1.0f), ROW(f, game.healthFraction, -1.0f), ROW(f, game.health, 0),
        ROW(f, game.maxHealth, 100), ROW(f, game.timerText, ""), ROW(f, game.timerProgress, -1.0f),
        ROW(f, game.timerUrgent, false), ROW(f, game.missionComplete, false), ROW(f, game.toastText, ""),
        ROW(f, game.scoreboardAvailable, false), ROW(f, game.scoreboardTitle, ""),
        ROW(f, game.scoreboardRows.size(), 0), ROW(f, game.killFeed, noStrings), ROW(f, game.nextMapLoaded, false),
        ROW(f, game.mapRotationActive, false), ROW(f, game.minimapAvailable, false), ROW(f, game.minimapTitle, ""),
        ROW(f, game.minimapBounds, (std::vector<float>{0, 0, 0, 0})), ROW(f, game.minimapPlayer, (std::vector<float>{0, 0})),
        ROW(f, game.minimapRects.size(), 0), ROW(f, game.minimapMarkers.size(), 0),
        ROW(f, game.lobbyServiceOnline, false), ROW(f, game.networkStatus, "OFFLINE"),
        ROW(f, game.lobbyServerAddress, kDefaultLobbyServerAddress), ROW(f, game.lobbyServerPort, 27020),
        ROW(f, game.callsign, "Operator"), ROW(f, game.lobbyError, ""), ROW(f, game.lobbyFound, false),
        ROW(f, game.lobbyNumber, 0), ROW(f, game.lobbyName, ""), ROW(f, game.lobbyMapName, ""),
        ROW(f, game.coopMapIndex, 1), ROW(f, game.lobbyLeaderPlayer, 0), ROW(f, game.isLobbyLeader, false),
        ROW(f, game.lobbyPlayerCount, 0), ROW(f, game.lobbyReadyCount, 0), ROW(f, game.lobbyMinPlayers, 2),
        ROW(f, game.lobbyCapacity, 4), ROW(f, game.localReady, false), ROW(f, game.matchStarting, false),
        ROW(f, game.arenaLobbyKnown, false), ROW(f, game.arenaGameMode, 0), ROW(f, game.arenaMapIndex, 0),
        ROW(f, game.arenaMatchMinutes, 10), ROW(f, game.arenaRounds, 1), ROW(f, game.arenaScoreLimit, 30),
        ROW(f, game.mapVoteOpen, false), ROW(f, game.mapVoteSecondsLeft, 0.0f), ROW(f, game.nextMapIndex, 0),
        ROW(f, game.mapVotes, (std::vector<int>{0, 0, 0, 0, 0, 0})), ROW(f, game.mapVoteTotal, 0),
        ROW(f, game.buyAllowed, false), ROW(f, game.buyTimeSeconds, 0.0f), ROW(f, game.money, 0),
        ROW(f, game.primaryWeapon, 255), ROW(f, game.secondaryWeapon, 0), ROW(f, game.ownsHeGrenade, false),
        ROW(f, game.ownsSmoke, false), ROW(f, game.ownsFlashbang, false), ROW(f, game.flashIntensity, 0.0f),
        ROW(f, game.botControlsVisible, false), ROW(f, game.serverBots, 0), ROW(f, game.serverHumans, 0),
        ROW(f, game.chatVisible, false), ROW(f, game.chatLines, noStrings), ROW(f, game.lobbyPlayerNames, noStrings),
        ROW(f, game.masterVolume, 0.75f), ROW(f, game.sfxVolume, 0.85f), ROW(f, game.uiVolume, 0.7f),
        ROW(f, game.ambienceVolume, 0.45f), ROW(f, game.musicVolume, 0.32f), ROW(f, game.resolutionWidth, 1600),
        ROW(f, game.resolutionHeight, 900), ROW(f, game.fullscreen, false), ROW(f, game.qualityPreset, 2),
        ROW(f, game.frameLimit, 60), ROW(f, game.vsync, false), ROW(f, game.dynamicResolution, true),
        ROW(f, game.rayTracingEnabled, false), ROW(f, game.rayTracingMode, 1), ROW(f, game.rayTracingQuality, 2),
        ROW(f, game.rtShadows, true), ROW(f, game.rtReflections, true), ROW(f, game.rtAmbientOcclusion, true),
        ROW(f, game.hardwareRtAvailable, false), ROW(f, game.softwareGpuRtAvailable, false),
        ROW(f, game.softwareCpuRtAvailable, true), ROW(f, game.rayTracingStatus, ""),
        ROW(f, game.aiAudioEnabled, false), ROW(f, game.aiComputeBackend, 0), ROW(f, game.aiSfx, true),
        ROW(f, game.aiAmbience, true), ROW(f, game.aiMusic, true), ROW(f, game.npuDetected, false),
        ROW(f, game.npuBackendReady, false), ROW(f, game.npuName, ""), ROW(f, game.npuBackendText, ""),

        ROW(d, builtinShape, 0), ROW(d, mesh, 0), ROW(d, texture, 0), ROW(d, texture2, 0), ROW(d, texture3, 0),
        ROW(d, model, identity), ROW(d, color, glm::vec4(0.5f, 0.5f, 0.5f, 1.0f)), ROW(d, roughness, 0.7f),
        ROW(d, metallic, 0.0f), ROW(d, emissive, 0.0f), ROW(d, materialExtra, 0.0f),
        ROW(d, boundsCenter, glm::vec3(0.0f)), ROW(d, boundsRadius, 1.0f),
        ROW(d, lodMeshes, (std::vector<int>{0, 0, 0})), ROW(d, lodDistances, (std::vector<float>{20, 50, 100})),
        ROW(d, lodEnabled, true), ROW(d, isStatic, false), ROW(d, occluder, false), ROW(d, instanceable, true),
        ROW(d, castsShadow, true), ROW(d, shadowWeight, 1.0f), ROW(d, proxyGroup, 0), ROW(d, proxyMesh, 0),
        ROW(d, drawDistance, 120.0f), ROW(d, itemId, 0), ROW(d, bonePalette.size(), 0), ROW(d, sky, false),
        ROW(l, position, glm::vec3(0.0f)), ROW(l, radius, 0.0f), ROW(l, intensity, 0.0f), ROW(l, extra, 0.0f),

        ROW(in, quit, false), ROW(in, keyW, false), ROW(in, keyS, false), ROW(in, keyA, false),
        ROW(in, keyD, false), ROW(in, keyShift, false), ROW(in, crouch, false), ROW(in, leanLeft, false),
        ROW(in, leanRight, false), ROW(in, moveAxisX, 0.0f), ROW(in, moveAxisY, 0.0f), ROW(in, jumpPressed, false),
        ROW(in, firePressed, false), ROW(in, fireHeld, false), ROW(in, reloadPressed, false),
        ROW(in, weaponScroll, 0), ROW(in, usePressed, false), ROW(in, useHeld, false), ROW(in, escapePressed, false),
        ROW(in, menuOpen, false), ROW(in, saveRequested, false), ROW(in, loadRequested, false),
        ROW(in, restartRequested, false), ROW(in, singlePlayerRequested, false), ROW(in, hostPublicRequested, false),
        ROW(in, startMatchRequested, false), ROW(in, startMapRequested, false), ROW(in, voteCast, false),
        ROW(in, voteMapIndex, 0), ROW(in, purchaseRequested, false), ROW(in, purchaseWeaponIndex, 255),
        ROW(in, botCount, 5), ROW(in, addBotRequested, false), ROW(in, kickBotRequested, false),
        ROW(in, chatSendRequested, false), ROW(in, chatMessageTeam, false), ROW(in, chatMessage, ""),
        ROW(in, gameMode, 0), ROW(in, mapIndex, 0), ROW(in, matchMinutes, 10), ROW(in, roundCount, 1),
        ROW(in, scoreLimit, 30), ROW(in, scoreboardHeld, false), ROW(in, joinRequested, false),
        ROW(in, leaveLobbyRequested, false), ROW(in, readyRequested, false), ROW(in, coopMapChanged, false),
        ROW(in, coopMapChoice, 1), ROW(in, serverAddress, kDefaultLobbyServerAddress), ROW(in, serverPort, 27020),
        ROW(in, callsign, "Operator"), ROW(in, audioApplyRequested, false), ROW(in, masterVolume, 0.75f),
        ROW(in, sfxVolume, 0.85f), ROW(in, uiVolume, 0.7f), ROW(in, ambienceVolume, 0.45f),
        ROW(in, musicVolume, 0.32f), ROW(in, videoApplyRequested, false), ROW(in, resolutionWidth, 1600),
        ROW(in, resolutionHeight, 900), ROW(in, fullscreen, false), ROW(in, qualityPreset, 2),
        ROW(in, frameLimit, 60), ROW(in, vsync, false), ROW(in, dynamicResolution, true),
        ROW(in, rayTracingApplyRequested, false), ROW(in, rayTracingEnabled, false), ROW(in, rayTracingMode, 1),
        ROW(in, rayTracingQuality, 2), ROW(in, rtShadows, true), ROW(in, rtReflections, true),
        ROW(in, rtAmbientOcclusion, true), ROW(in, aiAudioApplyRequested, false), ROW(in, aiAudioEnabled, false),
        ROW(in, aiComputeBackend, 0), ROW(in, aiSfx, true), ROW(in, aiAmbience, true), ROW(in, aiMusic, true),
        ROW(in, leftClick, false), ROW(in, rightClick, false), ROW(in, mouseX, 0.0f), ROW(in, mouseY, 0.0f),
        ROW(in, lookDeltaX, 0.0f), ROW(in, lookDeltaY, 0.0f), ROW(in, droppedFiles, noStrings),
        ROW(in, windowWidth, 1280), ROW(in, windowHeight, 720), ROW(in, realFrameSeconds, 0.0f),

        ROW(mesh, vertices.size(), 0), ROW(mesh, indices.size(), 0), ROW(tex, width, 0), ROW(tex, height, 0),
        ROW(tex, mipLevels, 0), ROW(tex, format, 0), ROW(tex, pixels.size(), 0),
    };

    // EXPECT rather than ASSERT, so every wrong default is reported in one run, each tagged with
    // its field name.
    for (const Row& row : rows) {
        EXPECT_EQ(row.actual, row.expected) << row.field;
    }
}

// Only the length is checked, so any nonzero default direction passes.
TEST(RenderRecordDefaults, LightDirectionDefaultIsUsableWhenNormalised) {
    // The upload normalises the direction; a zero default would make NaNs.
    const FrameLight light;
    EXPECT_GT(glm::length(light.direction), 0.0f);
}

// GameUiState's own member defaults are checked first, then makeGameUiState with two
// configurations, to show which start values come from the configuration.
TEST(RenderRecordDefaults, GameInterfaceStartValuesFollowTheConfiguration) {
    const GameUiState ui;
    // STREQ compares the fixed-size character arrays up to their first NUL, so only the text part
    // of each buffer is compared.
    EXPECT_STREQ(ui.serverAddress.data(), kDefaultLobbyServerAddress);
    EXPECT_STREQ(ui.callsign.data(), "Operator");
    EXPECT_EQ(ui.serverPort, 27020);
    EXPECT_EQ(ui.purchaseWeaponIndex, 255);
    EXPECT_EQ(ui.botCount, 5);
    EXPECT_TRUE(ui.mouseCaptured);
    // The chat input buffer starts as empty text, its first byte being the NUL.
    EXPECT_EQ(ui.chatInput[0], '\0');

    // With multiplayer and startInMainMenu set, the state gets port 27021 and an open main menu,
    // and vsync is copied across; the default configuration below still gives 27020 and a closed
    // menu, so both values come from these settings.
    RenderBackendConfig config;
    config.multiplayer = true;
    config.startInMainMenu = true;
    config.vsync = true;
    const GameUiState arena = makeGameUiState(config);
    EXPECT_EQ(arena.serverPort, 27021);
    EXPECT_TRUE(arena.mainMenuOpen);
    EXPECT_TRUE(arena.vsync);
    const GameUiState mission = makeGameUiState(RenderBackendConfig{});
    EXPECT_EQ(mission.serverPort, 27020);
    EXPECT_FALSE(mission.mainMenuOpen);
}

} // namespace
} // namespace halvek
