// The editor's start-up pieces: arguments, engine root, preferences, starter
// scene with its player-start fix-up, and the exit code.
#include "editor/app/StartUp.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <imgui.h>

#include <sys/stat.h>
#include <unistd.h>

#include "editor/commands/EditorPrefs.h"
#include "editor/project/PackageCommand.h"
#include "editor/state/EditorState.h"
#include "render/ui/UiLayoutFile.h"
#include "engine/scene/SceneFile.h"
#include "tests/support/TempDir.h"

namespace halvek {
namespace {

using test::TempDir;
using test::writeFile;

TEST(EditorStartUp, ArgumentsAreComparedWhole) {
    struct Case {
        std::vector<std::string> args;
        bool smoke, live, vsync;
    };
    const Case cases[] = {
        {{"halvek-editor"}, false, false, false},
        {{"halvek-editor", "--smoke"}, true, false, false},
        {{"halvek-editor", "--live-render-smoke"}, true, true, false},
        {{"halvek-editor", "--vsync", "--vsync", "--smoke"}, true, false, true},
        {{"halvek-editor", "--SMOKE", "--smoke=1", "-smoke", "smoke"}, false, false, false},
        {{"--smoke"}, false, false, false},  // the program's own path is never an option
    };
    for (const Case& c : cases) {
        const EditorArguments a = parseEditorArguments(c.args);
        EXPECT_EQ(a.smoke, c.smoke) << c.args.back();
        EXPECT_EQ(a.liveRenderSmoke, c.live) << c.args.back();
        EXPECT_EQ(a.vsync, c.vsync) << c.args.back();
    }
}

TEST(EditorStartUp, EngineRootIsThePackagedFolderOnlyWithAssetsAndDocs) {
    struct Case {
        const char* name;
        bool assets, docs, assetsIsFile;
        bool packaged;
    };
    const Case cases[] = {
        {"both", true, true, false, true},
        {"assets only", true, false, false, false},
        {"docs only", false, true, false, false},
        {"neither", false, false, false, false},
        {"assets is a file", false, true, true, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.assets) std::filesystem::create_directories(dir / "assets");
        if (c.docs) std::filesystem::create_directories(dir / "docs");
        if (c.assetsIsFile) writeFile(dir / "assets", "x");
        const auto developer = dir.path() / "dev";
        const auto root = chooseEngineRoot(dir.path(), developer);
        EXPECT_EQ(root, c.packaged ? dir.path() : developer) << c.name;
        EXPECT_EQ(starterScenePath(root, dir.path(), developer / "dev.fwscene"),
                  c.packaged ? dir.path() / "samples" / "Starter.fwscene" : developer / "dev.fwscene")
            << c.name;
    }
}

TEST(EditorStartUp, ExecutableFolderComesFromTheKernelNotArgv) {
    // argv[0] as a bare name found on PATH would resolve against the current folder.
    const auto dir = executableDirectory("halvek-editor-not-here");
    EXPECT_TRUE(std::filesystem::exists(dir / "editor_startup_test")) << dir;
}

TEST(EditorStartUp, PreferencesReader) {
    struct Case {
        const char* text;
        UiLanguage language;
        std::int32_t layout;
    };
    const Case cases[] = {
        {"", UiLanguageCzech, 0},
        {"language=de\nlanguage=en\n", UiLanguageEnglish, 0},
        {"language=DE\n", UiLanguageCzech, 0},
        {"language=de \n", UiLanguageCzech, 0},
        {"language=de\nlayout_version=3\n", UiLanguageGerman, 3},
        {"layout_version=   3 and words\n", UiLanguageCzech, 3},
        {"layout_version=-2\n", UiLanguageCzech, -2},
        {"layout_version=abc\n", UiLanguageCzech, 0},
        {"layout_version=5\nlayout_version=x\n", UiLanguageCzech, 0},
        {"layout_version=x\nlayout_version=7\n", UiLanguageCzech, 7},
        {"layout_version=99999999999\n", UiLanguageCzech, 0},
        {"layout_version=\n", UiLanguageCzech, 0},
        {" layout_version=4\nlanguage =en\n", UiLanguageCzech, 0},
    };
    for (const Case& c : cases) {
        EditorPrefs prefs;
        std::istringstream in(c.text);
        readEditorPrefs(in, prefs);
        EXPECT_EQ(prefs.language, c.language) << c.text;
        EXPECT_EQ(prefs.layoutVersion, c.layout) << c.text;
    }
}

TEST(EditorStartUp, PreferencesWriteKeepsTheOtherValue) {
    TempDir dir;
    saveEditorPrefs(dir / "halvek_editor.ini", UiLanguageEnglish, 3);
    EXPECT_EQ(test::readFile(dir / "halvek_editor.ini"), "language=en\nlayout_version=3\n");
    EditorPrefs prefs;
    readEditorPrefsFile(dir / "halvek_editor.ini", prefs);
    EXPECT_EQ(prefs.language, UiLanguageEnglish);
    EXPECT_EQ(prefs.layoutVersion, 3);
    // A folder that cannot take the file: nothing thrown.
    saveEditorPrefs(dir / "missing" / "halvek_editor.ini", UiLanguageGerman, 1);
}

// In an engine root others may write (made under umask 000), another user
// links the files the editor writes to files of the owner's. Each is
// replaced, the link with it, and nothing is written through the link: the
// preferences, the dock layout and the package build's log.
TEST(EditorStartUp, EditorFilesAreNeverWrittenThroughAnotherUsersLink) {
    struct Case {
        const char* what;
        const char* file;  // below the shared folder
        std::function<void(const std::filesystem::path&)> write;
    };
    const Case cases[] = {
        {"preferences", "halvek_editor.ini",
         [](const std::filesystem::path& file) { saveEditorPrefs(file, UiLanguageEnglish, 3); }},
        {"layout", "halvek_layout.ini",
         [](const std::filesystem::path& file) {
             ImGuiContext* context = ImGui::CreateContext();
             EXPECT_TRUE(saveUiLayout(file));
             ImGui::DestroyContext(context);
         }},
        {"package log", "runtime/package/package.log",
         [](const std::filesystem::path& file) {
             PackageJob job;
             job.sourceFolder = "/nonexistent-package-source";
             job.targetFolder = "/nonexistent-package-target";
             job.logPath = file;
             EXPECT_NE(runPackageCommand(job), 127);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const mode_t umask = ::umask(0);
        std::filesystem::create_directories(dir / "shared" / "runtime" / "package");
        ::umask(umask);
        writeFile(dir / "secret.txt", "the owner's own");
        ASSERT_EQ(::chmod((dir / "secret.txt").c_str(), 0600), 0);
        const std::filesystem::path file = dir / "shared" / c.file;
        std::filesystem::create_symlink(dir / "secret.txt", file);
        ASSERT_EQ(::lchown(file.c_str(), 65534, static_cast<gid_t>(-1)), 0);

        c.write(file);
        EXPECT_EQ(test::readFile(dir / "secret.txt"), "the owner's own");
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
        if (std::string(c.what) == "preferences") {
            EXPECT_EQ(test::readFile(file), "language=en\nlayout_version=3\n");
        }
    }
}

// What may stand under the names of the files the editor reads at start.
struct StartFileCase {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    const char* said;  // the part of the one line on standard error; empty: nothing said
};

std::vector<StartFileCase> hostileStartFiles(std::size_t bound) {
    return {
        {"no file", [](const std::filesystem::path&) {}, ""},
        // Without a non-blocking open, a FIFO with no writer holds the start for good.
        {"a FIFO", [](const std::filesystem::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         "not a regular file (a FIFO)"},
        // A device reads without end: the start must not read it at all.
        {"a link to /dev/zero",
         [](const std::filesystem::path& file) { std::filesystem::create_symlink("/dev/zero", file); },
         "not a regular file (a character device)"},
        {"a folder", [](const std::filesystem::path& file) { std::filesystem::create_directories(file); },
         "cannot be read: Is a directory"},
        {"a file past the bound",
         [bound](const std::filesystem::path& file) { writeFile(file, std::string(bound + 1, '\n')); },
         "larger than"},
    };
}

// The layout file is read back into the UI library as it was written.
// Whatever else stands under its name, the UI starts with its default layout
// and one line says the layout was reset: what the library would choke on,
// such as a table of -2 columns, never reaches it.
TEST(EditorStartUp, LayoutFileIsLoadedOnlyWhenItCanBeUsed) {
    const std::string layout = "[Window][Tools]\nPos=10,20\nSize=300,400\nCollapsed=0\n\n";
    std::vector<StartFileCase> cases = hostileStartFiles(kMaxUiLayoutBytes);
    cases.push_back({"a layout", [&](const std::filesystem::path& file) { writeFile(file, layout); }, ""});
    cases.push_back({"a table of -2 columns",
                     [](const std::filesystem::path& file) { writeFile(file, "[Table][0x00000001,-2]\n"); },
                     "cannot be used (line 1: a table of -2 columns (1 to 64 can be))"});
    cases.push_back({"a good window before a bad one",
                     [&](const std::filesystem::path& file) { writeFile(file, layout + "[Window][B]\nPos=1e9,0\n"); },
                     "cannot be used (line 7: \"Pos=1e9,0\" is no window setting this editor can use)"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto file = dir / "halvek_layout.ini";
        c.make(file);
        ImGuiContext* context = ImGui::CreateContext();
        testing::internal::CaptureStderr();
        const bool loaded = loadUiLayout(file);
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string shown = ImGui::SaveIniSettingsToMemory();
        ImGui::DestroyContext(context);
        EXPECT_EQ(loaded, std::string(c.what) == "a layout");
        EXPECT_EQ(shown.find("Pos=10,20") != std::string::npos, loaded) << shown;
        if (*c.said == '\0') {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_NE(said.find("[Editor] The layout " + file.string()), std::string::npos) << said;
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
            EXPECT_NE(said.find("; the layout was reset to the default\n"), std::string::npos) << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        }
    }
}

// The preferences are read the same way: whatever stands under the name, the
// start goes on with the defaults, and one line says why.
TEST(EditorStartUp, PreferencesFileIsReadOnlyWhenItIsAFile) {
    std::vector<StartFileCase> cases = hostileStartFiles(kMaxEditorPrefsBytes);
    cases.push_back({"preferences at the bound",
                     [](const std::filesystem::path& file) {
                         std::string text = "language=en\nlayout_version=3\n";
                         writeFile(file, text + std::string(kMaxEditorPrefsBytes - text.size(), '\n'));
                     },
                     ""});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto file = dir / "halvek_editor.ini";
        c.make(file);
        EditorPrefs prefs;
        const std::string said = readEditorPrefsFile(file, prefs);
        const bool read = std::string(c.what) == "preferences at the bound";
        EXPECT_EQ(prefs.language, read ? UiLanguageEnglish : UiLanguageCzech);
        EXPECT_EQ(prefs.layoutVersion, read ? 3 : 0);
        if (*c.said == '\0') {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(said.rfind("The preferences " + file.string() + " ", 0), 0u) << said;
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
            EXPECT_NE(said.find("; the defaults are used"), std::string::npos) << said;
        }
    }
}

// The safe write follows this user's own links to the file they lead to. One
// that leads to a FIFO (or a device) must not have it replaced by a file.
TEST(EditorStartUp, EditorFilesNeverReplaceWhatTheirLinkLeadsToUnlessAFile) {
    const struct {
        const char* what;
        const char* file;
        std::function<void(const std::filesystem::path&)> write;
    } cases[] = {
        {"preferences", "halvek_editor.ini",
         [](const std::filesystem::path& file) { saveEditorPrefs(file, UiLanguageEnglish, 3); }},
        {"layout", "halvek_layout.ini",
         [](const std::filesystem::path& file) {
             ImGuiContext* context = ImGui::CreateContext();
             testing::internal::CaptureStderr();
             EXPECT_FALSE(saveUiLayout(file));
             EXPECT_NE(testing::internal::GetCapturedStderr().find("not a regular file (a FIFO)"), std::string::npos);
             ImGui::DestroyContext(context);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
        std::filesystem::create_symlink(dir / "pipe", dir / c.file);
        c.write(dir / c.file);
        EXPECT_TRUE(std::filesystem::is_fifo(dir / "pipe"));
        EXPECT_TRUE(std::filesystem::is_symlink(dir / c.file));
    }
}

Scene terrainScene(const char* startName) {
    Scene scene("Level");
    Entity& ground = scene.createEntity("Ground");
    ground.transform.position = glm::vec3(10.0f, 2.0f, -4.0f);
    ground.terrain = TerrainComponent{};
    ground.terrain->heightAmplitude = 0.0f;
    if (startName != nullptr) {
        Entity& start = scene.createEntity(startName);
        start.playerStart = PlayerStartComponent{};
        start.transform.position = glm::vec3(1.0f, 2.0f, 3.0f);
    }
    return scene;
}

TEST(EditorStartUp, PlayerStartFixUp) {
    {  // blank scene: one start at the origin
        Scene scene("Untitled");
        fixPlayerStarts(scene);
        ASSERT_EQ(scene.entities().size(), 1u);
        EXPECT_EQ(scene.entities()[0].name, "PlayerStart");
        EXPECT_EQ(scene.entities()[0].transform.position, glm::vec3(0.0f));
        ASSERT_TRUE(scene.entities()[0].playerStart);
        EXPECT_TRUE(scene.entities()[0].playerStart->snapToTerrain);
        EXPECT_FLOAT_EQ(scene.entities()[0].playerStart->eyeHeight, 1.68f);
    }
    {  // only a "PlayerSpawn_" start: it loses it, a new start on the terrain
        Scene scene = terrainScene("PlayerSpawn_2");
        fixPlayerStarts(scene);
        ASSERT_EQ(scene.entities().size(), 3u);
        EXPECT_FALSE(scene.entities()[1].playerStart);
        EXPECT_EQ(scene.entities()[2].name, "PlayerStart");
        const glm::vec3 at = scene.entities()[2].transform.position;
        EXPECT_FLOAT_EQ(at.x, 10.0f);
        EXPECT_FLOAT_EQ(at.z, -4.0f);
        EXPECT_NEAR(at.y, 2.0f, 1e-4f);  // flat terrain at the entity's height
    }
    {  // a start on any other name stays as it is
        Scene scene = terrainScene("Spawn Point");
        fixPlayerStarts(scene);
        ASSERT_EQ(scene.entities().size(), 2u);
        EXPECT_TRUE(scene.entities()[1].playerStart);
    }
}

TEST(EditorStartUp, StarterSceneLoad) {
    TempDir dir;
    {
        const StarterScene missing = loadStarterScene(dir / "none.fwscene");
        EXPECT_FALSE(missing.loadError);
        EXPECT_EQ(missing.scene.name(), "Untitled");
    }
    {
        writeFile(dir / "bad.fwscene", "NOT A SCENE\n");
        const StarterScene bad = loadStarterScene(dir / "bad.fwscene");
        ASSERT_TRUE(bad.loadError);
        EXPECT_EQ(*bad.loadError, "Invalid scene header: " + (dir / "bad.fwscene").string());
        EXPECT_TRUE(bad.scene.entities().empty());
        EXPECT_EQ(bad.scene.name(), "Untitled");
    }
    {
        saveScene(terrainScene("PlayerStart"), dir / "good.fwscene");
        const StarterScene good = loadStarterScene(dir / "good.fwscene");
        EXPECT_FALSE(good.loadError);
        EXPECT_EQ(good.scene.name(), "Level");
        EXPECT_EQ(good.scene.entities().size(), 2u);
    }
    {  // a link leading nowhere is no missing file: it is said
        std::filesystem::create_symlink(dir / "gone.fwscene", dir / "dangling.fwscene");
        const StarterScene dangling = loadStarterScene(dir / "dangling.fwscene");
        ASSERT_TRUE(dangling.loadError);
        EXPECT_NE(dangling.loadError->find((dir / "dangling.fwscene").string()), std::string::npos)
            << *dangling.loadError;
    }
    // Another user's link at the starter scene in a folder everybody may
    // write: refused, and the message names the link and its owner (only root
    // can make a link another user's).
    if (::geteuid() == 0) {
        const std::filesystem::path shared = dir / "shared";
        std::filesystem::create_directories(shared);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        const std::filesystem::path link = shared / "Starter.fwscene";
        std::filesystem::create_symlink(dir / "good.fwscene", link);
        ASSERT_EQ(::lchown(link.c_str(), 4242, 4242), 0);
        const StarterScene foreign = loadStarterScene(link);
        ASSERT_TRUE(foreign.loadError);
        EXPECT_NE(foreign.loadError->find(link.string() + " is a symbolic link to"), std::string::npos)
            << *foreign.loadError;
        EXPECT_NE(foreign.loadError->find("owned by user id 4242"), std::string::npos) << *foreign.loadError;
        EXPECT_TRUE(foreign.scene.entities().empty());
    }
}

TEST(EditorStartUp, StateFromAPackagedFolderSurvivesFileSystemFailures) {
    TempDir dir;
    std::filesystem::create_directories(dir / "assets" / "models");
    std::filesystem::create_directories(dir / "docs");
    writeFile(dir / "assets" / "models" / "rock.obj", "v 0 0 0\n");
    writeFile(dir / "samples" / "Starter.fwscene", "FWSCENE 99\n");
    // A file where the plugins folder should be, and a file in the way of runtime/mcp.
    writeFile(dir / "plugins", "x");
    writeFile(dir / "runtime", "x");

    testing::internal::CaptureStderr();
    EditorState state;
    initEditorState(state, EditorArguments{true, false, false}, dir.path(), dir / "dev", dir / "dev" / "d.fwscene");
    const bool created = createMcpFolders(state.mcpRoot);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(state.engineRoot, dir.path());
    EXPECT_TRUE(state.scenePath.empty());  // a starter that failed to open leaves a scene without a file
    EXPECT_EQ(state.unreadableStarterScene, dir / "samples" / "Starter.fwscene");
    EXPECT_TRUE(state.smokeTest);
    EXPECT_NE(err.find("[Editor] starter scene load failed, using blank scene: Invalid scene header: "),
              std::string::npos)
        << err;
    EXPECT_NE(state.statusText.find("Invalid scene header"), std::string::npos);
    ASSERT_FALSE(state.outputLog.lines.empty());
    EXPECT_EQ(state.outputLog.lines.back(), state.statusText);
    ASSERT_EQ(state.scene.entities().size(), 1u);
    EXPECT_EQ(state.selectedEntityId, state.scene.entities()[0].id);
    EXPECT_EQ(state.assets.size(), 1u);
    EXPECT_FALSE(created);
    EXPECT_NE(err.find("[Editor] cannot create the MCP bridge folders"), std::string::npos) << err;
}

// The models of a scene are handed to workers before the first frame: only
// those the frame draws, once per file, and the frame then takes each one
// as it is without importing it again.
TEST(EditorStartUp, SceneModelsImportAheadOfTheFirstFrame) {
    using namespace std::chrono_literals;
    TempDir dir;
    for (const char* name : {"tri.obj", "off.obj", "hidden.obj"})
        writeFile(dir / "assets" / "models" / name, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    EditorState state;
    state.engineRoot = dir.path();
    const auto addModel = [&](const std::string& path, bool enabled, bool visible) {
        Entity& entity = state.scene.createEntity(path);
        entity.enabled = enabled;
        entity.mesh = MeshComponent{};
        entity.mesh->path = path;
        entity.mesh->visible = visible;
    };
    addModel("assets/models/tri.obj", true, true);
    addModel((dir / "assets" / "models" / "tri.obj").string(), true, true);
    addModel("assets/models/off.obj", false, true);
    addModel("assets/models/hidden.obj", true, false);
    EditorGpuAssetCache& cache = state.gpuCache;
    cache.importInBackground = true;

    importSceneModelsAhead(state);
    EXPECT_TRUE(cache.meshImportPending("assets/models/tri.obj"));
    EXPECT_EQ(cache.imports.running(), 1u);
    EXPECT_FALSE(cache.meshImportPending("assets/models/off.obj"));
    EXPECT_FALSE(cache.meshImportPending("assets/models/hidden.obj"));

    const auto started = std::chrono::steady_clock::now();
    while (cache.meshImportPending("assets/models/tri.obj") && std::chrono::steady_clock::now() - started < 60s) {
        std::this_thread::sleep_for(2ms);
        cache.collectImports();
    }
    const MeshAsset* mesh = cache.loadMeshCached("assets/models/tri.obj");
    ASSERT_NE(mesh, nullptr) << state.statusText;
    EXPECT_EQ(mesh->indices.size(), 3u);
    EXPECT_EQ(cache.imports.running(), 0u);
    EXPECT_EQ(cache.loadMeshCached((dir / "assets" / "models" / "tri.obj").string()), mesh);
}

TEST(EditorStartUp, McpFoldersAreOwnerOnly) {
    TempDir dir;
    ASSERT_TRUE(createMcpFolders(dir / "runtime" / "mcp"));
    for (const char* leaf : {"inbox", "outbox"}) {
        const auto perms = std::filesystem::status(dir / "runtime" / "mcp" / leaf).permissions();
        EXPECT_EQ(perms, std::filesystem::perms::owner_all) << leaf;
    }
    EXPECT_EQ(std::filesystem::status(dir / "runtime").permissions(), std::filesystem::perms::owner_all);
    EXPECT_TRUE(createMcpFolders(dir / "runtime" / "mcp"));  // existing folders are fine

    // Folders that exist already keep the rights their owner chose.
    namespace fs = std::filesystem;
    const fs::perms shared = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
    fs::create_directories(dir / "team" / "mcp" / "inbox");
    for (const fs::path& folder : {dir / "team" / "mcp", dir / "team" / "mcp" / "inbox"})
        fs::permissions(folder, shared, fs::perm_options::replace);
    ASSERT_TRUE(createMcpFolders(dir / "team" / "mcp"));
    EXPECT_EQ(fs::status(dir / "team" / "mcp").permissions(), shared);
    EXPECT_EQ(fs::status(dir / "team" / "mcp" / "inbox").permissions(), shared);
    EXPECT_EQ(fs::status(dir / "team" / "mcp" / "outbox").permissions(), fs::perms::owner_all);
}

TEST(EditorStartUp, ExitWaitsForARunningPackageBuildAndSaysSo) {
    std::atomic<bool> finished{false};
    testing::internal::CaptureStderr();
    {
        EditorPackageBuild build;
        build.running = true;
        build.worker = std::jthread([&build, &finished] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            build.exitCode = 0;
            build.running = false;
            build.finished = true;
            finished = true;
        });
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Editor] waiting for the package build to finish\n");
    {  // nothing said when no build runs
        testing::internal::CaptureStderr();
        EditorPackageBuild idle;
        idle.worker = std::jthread([] {});
        idle.join();
        idle.join();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST(EditorStartUp, ExitCode) {
    struct Case {
        int run;
        bool live, passed, failedFrame;
        int code;
    };
    const Case cases[] = {{0, false, false, false, 0}, {0, true, false, false, 9}, {0, true, true, false, 0},
                          {3, true, false, false, 3},  {2, false, false, false, 2}, {4, true, true, false, 4},
                          {0, false, false, true, 3},  {2, false, false, true, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(editorExitCode(c.run, c.live, c.passed, c.failedFrame), c.code)
            << c.run << c.live << c.passed << c.failedFrame;
    }
}

} // namespace
} // namespace halvek
