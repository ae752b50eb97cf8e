// The MCP request processor: request files in a temporary inbox, answers read
// back from the outbox byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <stdio.h>

#include <sys/stat.h>
#include <unistd.h>

#include "editor/bridge/McpArgs.h"
#include "editor/bridge/McpBridge.h"
#include "editor/world/ModelRefusal.h"
#include "engine/core/JsonNesting.h"
#include "engine/core/McpBridgeFolders.h"
#include "tests/support/BridgeFolderRights.h"
#include "tests/support/BytesRead.h"
#include "tests/support/EditorHarness.h"
#include "tests/editor/world/WorldFixtures.h"

namespace halvek::test {
namespace {

namespace fs = std::filesystem;

// "<prefix><i>", with i written with at least `width` digits.
std::string numbered(const char* prefix, int i, std::size_t width = 1) {
    std::string digits = std::to_string(i);
    std::string text(prefix);
    text.append(width > digits.size() ? width - digits.size() : 0, '0');
    text += digits;
    return text;
}

class McpBridgeTest : public ::testing::Test {
protected:
    McpBridgeTest() {
        createMcpBridgeFolders(state().mcpRoot);
        // A known scene: one entity besides nothing else.
        state().scene = Scene("Bridge Scene");
        Entity& rock = state().scene.createEntity("Rock");
        rock.transform.position = {1.0f, 2.0f, 3.0f};
        rock.mesh = MeshComponent{"assets/models/rock.obj", 0, true};
        state().selectedEntityId = 0;
    }

    EditorState& state() { return harness.state(); }
    fs::path inbox() { return harness.root() / "runtime" / "mcp" / "inbox"; }
    fs::path outbox() { return harness.root() / "runtime" / "mcp" / "outbox"; }
    void put(const std::string& name, const std::string& text) { writeFile(inbox() / name, text); }
    std::string answer(const std::string& name) {
        const fs::path file = outbox() / (name + ".json");
        return fs::exists(file) ? readFile(file) : std::string("<none>");
    }
    std::string run(const std::string& name, const std::string& text) {
        put(name + ".json", text);
        McpBridge::processInbox(state());
        return answer(name);
    }
    std::vector<std::string> outboxNames() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(outbox())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    EditorHarness harness;
};

TEST_F(McpBridgeTest, TakesSixteenRequestsPerFrameInPathOrder) {
    for (int i = 0; i < 20; ++i) {
        const std::string id = numbered("r", i, 2);
        put(id + ".json", R"({"request_id":")" + id + R"(","op":"create_entity","args":{"name":")" + id + R"("}})");
    }
    McpBridge::processInbox(state());
    std::vector<std::string> created;
    for (const Entity& e : state().scene.entities()) created.push_back(e.name);
    ASSERT_EQ(created.size(), 17u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(created[static_cast<std::size_t>(i) + 1], numbered("r", i, 2));
    EXPECT_EQ(outboxNames().size(), 16u);
    EXPECT_TRUE(fs::exists(inbox() / "r16.json"));
    EXPECT_FALSE(fs::exists(inbox() / "r15.json"));

    McpBridge::processInbox(state());
    EXPECT_EQ(state().scene.entities().size(), 21u);
    EXPECT_EQ(state().scene.entities().back().name, "r19");
    EXPECT_EQ(outboxNames().size(), 20u);
    EXPECT_TRUE(fs::is_empty(inbox()));
}

// Requests that go wrong before an operation runs, and which file answers them.
TEST_F(McpBridgeTest, MalformedRequestsAreAnsweredUnderTheirFileName) {
    const std::string ok = R"({"ok":true,"profile":"High"})";
    struct Case {
        std::string file;
        std::string text;
        std::string answerName;
        std::string expected;
    };
    const std::string longId(201, 'a');
    const std::string longestId(200, 'b');
    const std::vector<Case> cases{
        {"badjson", "{nope",
         "badjson",
         R"({"error":"[json.exception.parse_error.101] parse error at line 1, column 3: syntax error while parsing object key - invalid literal; last read: '{no'; expected string literal","ok":false})"},
        {"noid", R"({"op":"set_quality"})", "noid", ok},
        {"dotdot", R"({"request_id":"../x","op":"set_quality"})", "dotdot", ok},
        {"slash", R"({"request_id":"a/b","op":"set_quality"})", "slash", ok},
        {"backslash", R"({"request_id":"a\\b","op":"set_quality"})", "backslash", ok},
        {"dot", R"({"request_id":".","op":"set_quality"})", "dot", ok},
        {"twodots", R"({"request_id":"..","op":"set_quality"})", "twodots", ok},
        {"colon", R"({"request_id":"C:x","op":"set_quality"})", "colon", ok},
        {"control", R"({"request_id":"a\u0001b","op":"set_quality"})", "control", ok},
        {"empty", R"({"request_id":"","op":"set_quality"})", "empty", ok},
        {"long", R"({"request_id":")" + longId + R"(","op":"set_quality"})", "long", ok},
        {"longest", R"({"request_id":")" + longestId + R"(","op":"set_quality"})", longestId, ok},
        {"renamed", R"({"request_id":"other","op":"set_quality"})", "other", ok},
        {"idnumber", R"({"request_id":5,"op":"set_quality"})", "idnumber",
         R"({"error":"[json.exception.type_error.302] type must be string, but is number","ok":false})"},
        {"unknown", R"({"op":"explode"})", "unknown", R"({"error":"Unknown MCP editor operation: explode","ok":false})"},
        {"noop", R"({})", "noop", R"({"error":"Unknown MCP editor operation: ","ok":false})"},
        {"notobject", R"([1,2])", "notobject", R"({"error":"Unknown MCP editor operation: ","ok":false})"},
        {"argsarray", R"({"op":"set_quality","args":[1]})", "argsarray", R"({"error":"args must be an object","ok":false})"},
        // Invalid UTF-8 in the parser's message is replaced, not fatal.
        {"badutf8", "{\"op\":\"\xff\"}", "badutf8",
         "{\"error\":\"[json.exception.parse_error.101] parse error at line 1, column 8: syntax error while parsing "
         "value - invalid string: ill-formed UTF-8 byte; last read: '\\\"\xef\xbf\xbd'\",\"ok\":false}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(run(c.file, c.text), c.file == c.answerName ? c.expected : "<none>");
        if (c.file != c.answerName) {
            EXPECT_EQ(answer(c.answerName), c.expected);
        }
        EXPECT_FALSE(fs::exists(inbox() / (c.file + ".json")));
    }
    // Nothing was written outside the outbox.
    EXPECT_FALSE(fs::exists(harness.root() / "runtime" / "mcp" / "x.json"));
    EXPECT_FALSE(fs::exists(outbox() / "a"));
}

TEST_F(McpBridgeTest, LeavesFilesThatAreNotFinishedRequests) {
    put("pending.json.tmp", R"({"op":"create_entity"})");
    put("notes.txt", "hello");
    fs::create_directories(inbox() / "folder.json");
    McpBridge::processInbox(state());
    EXPECT_TRUE(fs::exists(inbox() / "pending.json.tmp"));
    EXPECT_TRUE(fs::exists(inbox() / "notes.txt"));
    EXPECT_TRUE(outboxNames().empty());
    EXPECT_EQ(state().scene.entities().size(), 1u);
}

// A request far larger than allowed (a sparse file, so that it costs no disk)
// is answered after reading no more than the bound.
TEST_F(McpBridgeTest, OversizedRequestGetsAFailureAnswer) {
    std::string text = R"({"op":"create_entity","args":{"name":")";
    text += std::string(McpBridge::kMaxRequestBytes, 'x') + R"("}})";
    put("big.json", text);
    fs::resize_file(inbox() / "big.json", std::uintmax_t{1} << 30);
    const std::uint64_t readBefore = test::bytesReadByThisProcess();
    McpBridge::processInbox(state());
    EXPECT_LT(test::bytesReadByThisProcess() - readBefore, 2 * McpBridge::kMaxRequestBytes);
    EXPECT_EQ(answer("big"), R"({"error":"MCP request file is larger than 1 MiB","ok":false})");
    EXPECT_EQ(state().scene.entities().size(), 1u);
}

// Nesting is counted on the bytes before anything is parsed: deeper than
// halvek-mcp allows is refused, so no parse or copy of the value recurses
// deeper than that, and the request is gone from the inbox either way.
TEST_F(McpBridgeTest, RequestsNestedTooDeeplyAreRefusedUnparsed) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The request object and its "args" are two levels.
    const auto request = [](const std::string& name, const std::string& extra) {
        return R"({"op":"create_entity","args":{"name":")" + name + R"(","x":)" + extra + "}}";
    };
    const std::string refused = R"({"error":"MCP request nested deeper than 256 arrays or objects","ok":false})";
    const struct {
        const char* file;
        std::string text;
        bool runs;
    } cases[] = {
        {"deep", request("Deep", nested(135000)), false},
        {"atlimit", request("AtLimit", nested(kMaxJsonNesting - 2)), true},
        {"overlimit", request("OverLimit", nested(kMaxJsonNesting - 1)), false},
        {"instring", request(std::string(1000, '['), "0"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::size_t before = state().scene.entities().size();
        const std::string text = run(c.file, c.text);
        if (c.runs) {
            EXPECT_EQ(state().scene.entities().size(), before + 1);
            EXPECT_NE(text.find(R"("ok":true)"), std::string::npos) << text;
        } else {
            EXPECT_EQ(state().scene.entities().size(), before);
            EXPECT_EQ(text, refused);
        }
        EXPECT_FALSE(fs::exists(inbox() / (std::string(c.file) + ".json")));
    }
}

// A request is out of the inbox before it runs, so that one that stops the
// editor does not run again at the next start.
TEST_F(McpBridgeTest, RequestIsTakenOutBeforeItRuns) {
    put("q.json", R"({"op":"create_entity","args":{"name":"Q"}})");
    std::vector<std::size_t> entitiesWhenTaken;
    McpBridge::processInbox(state(), [&](const fs::path& file) {
        entitiesWhenTaken.push_back(state().scene.entities().size());
        return ::unlink(file.c_str()) == 0;
    });
    EXPECT_EQ(entitiesWhenTaken, std::vector<std::size_t>{1});
    EXPECT_EQ(state().scene.entities().size(), 2u);
    EXPECT_NE(answer("q").find(R"("name":"Q","ok":true)"), std::string::npos) << answer("q");
    EXPECT_FALSE(fs::exists(inbox() / "q.json"));
}

// Another user's request is removed only while its name still is that file:
// while the name flips between it and a request of the owner's, the owner's
// request is either run or still there, never removed unrun.
TEST_F(McpBridgeTest, RefusedRequestIsRemovedOnlyWhileItIsTheFileJudged) {
    const fs::path name = inbox() / "x.json";
    const fs::path spare = inbox() / "x.spare";
    for (int round = 0; round < 200; ++round) {
        const std::string entity = numbered("Own", round);
        writeFile(name, R"({"op":"create_entity","args":{"name":"Foreign"}})");
        ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
        writeFile(spare, R"({"op":"create_entity","args":{"name":")" + entity + R"("}})");
        ASSERT_EQ(::chmod(spare.c_str(), 0600), 0);

        std::atomic<bool> stop{false};
        std::thread other([&] {
            while (!stop.load(std::memory_order_relaxed))
                ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE);
        });
        for (int frame = 0; frame < 50; ++frame) McpBridge::processInbox(state());
        stop = true;
        other.join();

        const auto holdsOwn = [&](const fs::path& file) {
            return fs::exists(file) && readFile(file).find(entity) != std::string::npos;
        };
        const auto created = [&](const std::string& wanted) {
            const auto& entities = state().scene.entities();
            return std::any_of(entities.begin(), entities.end(), [&](const Entity& e) { return e.name == wanted; });
        };
        EXPECT_TRUE(created(entity) || holdsOwn(name) || holdsOwn(spare)) << entity;
        EXPECT_FALSE(created("Foreign"));
        fs::remove(name);
        fs::remove(spare);
    }
}

TEST_F(McpBridgeTest, AnswersOfEveryOperation) {
    const std::string root = harness.root().string();
    harness.backend().settingsMessage = "applied";
    harness.backend().rtStatus.resolvedPath = 3;
    harness.backend().upStatus.resolvedBackend = 2;
    harness.backend().upStatus.upscaleRatio = 1.5f;
    writeFile(harness.root() / "drop" / "tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");

    struct Case {
        std::string request;
        std::string expected;
    };
    const std::vector<Case> cases{
        {R"({"op":"status"})",
         R"({"engine_version":"0.2.0","entities":1,"gpu":"Fake GPU","ok":true,"quality":"High","ray_tracing":"SOFTWARE GPU","scene":"Bridge Scene","selected":0,"upscaler":"AMD FSR 3.1"})"},
        {R"({"op":"list_entities"})",
         R"({"entities":[{"id":1,"mesh":"assets/models/rock.obj","name":"Rock","position":[1.0,2.0,3.0],"rotation":[0.0,0.0,0.0],"scale":[1.0,1.0,1.0],"terrain":false}],"ok":true})"},
        {R"({"op":"create_entity"})", R"({"entity_id":2,"name":"AI Entity","ok":true})"},
        {R"({"op":"create_entity","args":{"name":"Gate"}})", R"({"entity_id":3,"name":"Gate","ok":true})"},
        {R"({"op":"set_transform","args":{"entity_id":3,"position":[4,5.5,-6],"rotation":[0,90,0],"scale":[2,2,2]}})",
         R"({"entity_id":3,"ok":true})"},
        {R"({"op":"set_transform","args":{"entity_id":0}})", R"({"error":"Entity not found","ok":false})"},
        {R"({"op":"set_transform","args":{"entity_id":99}})", R"({"error":"Entity not found","ok":false})"},
        {R"({"op":"import_model"})", R"({"error":"path is required","ok":false})"},
        {R"({"op":"import_model","args":{"path":")" + root + R"(/drop/tri.obj"}})",
         R"({"entity_id":4,"ok":true,"status":"Model imported as entity tri | 1 triangle"})"},
        {R"({"op":"create_terrain","args":{"name":"Hills","size_x":32,"size_z":16,"resolution":9,"seed":3}})",
         R"({"entity_id":5,"mesh":")" + root + R"(/assets/generated/terrain_5.obj","ok":true})"},
        {R"({"op":"set_world","args":{"time_of_day":18.5,"day_night":false,"sky_enabled":false}})",
         R"({"day_night":false,"ok":true,"time_of_day":18.5})"},
        {R"({"op":"set_quality","args":{"profile":"Ultra"}})", R"({"ok":true,"profile":"Ultra"})"},
        {R"({"op":"set_quality","args":{"profile":"ultra"}})", R"({"ok":true,"profile":"Ultra"})"},
        {R"({"op":"set_rt","args":{"enabled":true,"mode":"Software GPU","quality":"Ultra","ao":false}})",
         R"({"active":"SOFTWARE GPU","ok":true,"status":"applied"})"},
        {R"({"op":"set_upscaling","args":{"enabled":true,"mode":"AMD FSR 3.1","quality":"Balanced","sharpness":0.5}})",
         R"({"active":"AMD FSR 3.1","ok":true,"ratio":1.5,"status":"applied"})"},
        {R"({"op":"save_scene"})",
         R"({"ok":true,"path":")" + state().scenePath.string() + R"("})"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(run(numbered("op", n++), c.request), c.expected);
    }

    const EditorState& s = state();
    const Entity* gate = s.scene.findEntity(3);
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(gate->transform.position, glm::vec3(4.0f, 5.5f, -6.0f));
    EXPECT_EQ(gate->transform.rotationDegrees, glm::vec3(0.0f, 90.0f, 0.0f));
    const Entity* hills = s.scene.findEntity(5);
    ASSERT_NE(hills, nullptr);
    ASSERT_TRUE(hills->terrain.has_value());
    EXPECT_EQ(hills->terrain->sizeX, 32.0f);
    EXPECT_EQ(hills->terrain->resolution, 9u);
    EXPECT_EQ(hills->terrain->seed, 3u);
    EXPECT_TRUE(fs::exists(harness.root() / "assets" / "generated" / "terrain_5.obj"));
    EXPECT_TRUE(fs::exists(harness.root() / "assets" / "imported" / "tri.obj"));
    EXPECT_EQ(s.selectedEntityId, 5u);
    EXPECT_EQ(s.scene.world.timeOfDayHours, 18.5f);
    EXPECT_FALSE(s.scene.world.skyEnabled);
    EXPECT_EQ(s.qualityProfile, 3);
    EXPECT_EQ(s.rayTracing.mode, 3);
    EXPECT_EQ(s.rayTracing.quality, 3);
    EXPECT_FALSE(s.rayTracing.ambientOcclusion);
    EXPECT_TRUE(s.rayTracing.shadows);
    EXPECT_EQ(s.upscaling.backend, 2);
    EXPECT_EQ(s.upscaling.quality, 2);
    EXPECT_EQ(s.upscaling.sharpness, 0.5f);
    ASSERT_EQ(harness.backend().rayTracingApplied.size(), 1u);
    ASSERT_EQ(harness.backend().upscalingApplied.size(), 1u);
    EXPECT_TRUE(fs::exists(s.scenePath));
    EXPECT_EQ(s.statusText, "MCP: scene saved");
}

TEST_F(McpBridgeTest, RefusedSettingsAnswerFalse) {
    harness.backend().refuseSettings = true;
    harness.backend().settingsMessage = "no upscaler";
    EXPECT_EQ(run("up", R"({"op":"set_upscaling","args":{"mode":"NVIDIA DLSS"}})"),
              R"({"active":"OFF","ok":false,"ratio":0.0,"status":"no upscaler"})");
    EXPECT_EQ(state().upscaling.backend, 3);
}

TEST_F(McpBridgeTest, ImportFailuresAnswerFalse) {
    writeFile(harness.root() / "drop" / "notes.txt", "text");
    writeFile(harness.root() / "drop" / "broken.obj", "f 1 2 3\n");
    const std::string root = harness.root().string();
    EXPECT_EQ(run("txt", R"({"op":"import_model","args":{"path":")" + root + R"(/drop/notes.txt"}})"),
              R"({"error":"Unsupported dropped asset: notes.txt","ok":false})");
    const std::string broken = run("obj", R"({"op":"import_model","args":{"path":")" + root + R"(/drop/broken.obj"}})");
    EXPECT_NE(broken.find(R"("ok":false)"), std::string::npos) << broken;
    EXPECT_EQ(state().scene.entities().size(), 1u);
    EXPECT_EQ(state().selectedEntityId, 0u);
}

// An import runs in a worker in the background: the bridge answers other
// requests meanwhile and answers the import once the worker is done, with
// the refusal of a worker that failed or the entity of a model that came.
// (How long a worker may take is the workers' own tests' matter: its clock
// counts at the share a loaded machine leaves it, so no time is judged here.)
TEST_F(McpBridgeTest, ImportsAnswerWhenTheirWorkerIsDone) {
    using namespace std::chrono_literals;
    const fs::path drop = harness.root() / "drop";
    writeFile(drop / "tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const fs::path hang = harness.root() / "hang.sh";
    writeFile(hang, "#!/bin/sh\nexec sleep 600\n");
    fs::permissions(hang, fs::perms::owner_all);
    const fs::path crash = harness.root() / "crash.sh";
    writeFile(crash, "#!/bin/sh\nsleep 1\nkill -SEGV $$\n");
    fs::permissions(crash, fs::perms::owner_all);
    EditorGpuAssetCache& cache = state().gpuCache;
    cache.importInBackground = true;
    const fs::path program = cache.imports.settings.program;
    cache.imports.settings.program = crash;
    const std::string importTri = R"({"op":"import_model","args":{"path":")" + (drop / "tri.obj").string() + R"("}})";
    const std::string copied = (harness.root() / "assets" / "imported" / "tri.obj").string();

    // Frames go on until the answer is there (the worker's deadline bounds it).
    const auto answered = [&](const std::string& name) {
        const auto started = std::chrono::steady_clock::now();
        while (answer(name) == "<none>" && std::chrono::steady_clock::now() - started < 60s) {
            cache.collectImports();
            McpBridge::processInbox(state());
        }
        return answer(name);
    };

    EXPECT_EQ(run("slow", importTri), "<none>");
    EXPECT_EQ(state().statusText, "Importing model: " + copied);
    EXPECT_EQ(run("status", R"({"op":"list_entities"})").substr(0, 14), R"({"entities":[{)");
    // Its copy or its worker runs in the background.
    EXPECT_TRUE(state().importCopies.contains(copied) || cache.meshImportPending(copied));
    // The refusal in words, the worker's own after them; the copy is gone again.
    const std::string refused = modelRefusalText(copied, importerCrashed(SIGSEGV, copied));
    EXPECT_NE(refused.find("Model not imported: tri.obj: "), std::string::npos) << refused;
    EXPECT_EQ(answered("slow"), R"({"error":")" + refused + R"(","ok":false})");
    EXPECT_EQ(state().statusText, "MCP error: " + refused);
    EXPECT_EQ(state().scene.entities().size(), 1u);
    EXPECT_FALSE(fs::exists(copied));

    // An import that outlasts what halvek-mcp waits for is answered before
    // that, saying so; its model is placed when it comes, as a dropped one.
    cache.imports.settings.program = hang;
    cache.imports.settings.deadline = 600s;
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(run("long", importTri), "<none>");
    EXPECT_EQ(answered("long"), R"({"importing":")" + copied + R"(","ok":true,"status":"Still importing )" + copied +
                                    R"(: it is placed in the scene when its import ends"})");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 15s);
    EXPECT_EQ(state().droppedImports, std::vector<std::string>{copied});
    cache.invalidatePath(copied);
    state().droppedImports.clear();

    cache.imports.settings.program = program;
    cache.imports.settings.deadline = 60s;
    EXPECT_EQ(run("real", importTri), "<none>");
    EXPECT_EQ(answered("real"), R"({"entity_id":2,"ok":true,"status":"Model imported as entity tri | 1 triangle"})");
    EXPECT_EQ(state().selectedEntityId, 2u);
}

// A client's import of a .gltf exported with its buffer and texture beside
// it, as the editor runs it: in the background, its files found off the main
// thread. It imports with them; one whose buffer is missing is refused naming
// that file and leaves the imported folder as it was.
TEST_F(McpBridgeTest, GltfImportBringsItsFilesOrIsRefusedNamingTheMissingOne) {
    using namespace std::chrono_literals;
    state().gpuCache.importInBackground = true;
    const fs::path drop = harness.root() / "drop";
    const fs::path imported = harness.root() / "assets" / "imported";
    writeFile(drop / "tree.bin", triangleBin());
    writeFile(drop / "textures" / "bark.tga", tinyTga());
    writeFile(drop / "tree.gltf", gltfWithFiles("tree.bin", "textures/bark.tga"));
    writeFile(drop / "lost" / "tree.gltf", gltfWithFiles("tree.bin", "textures/bark.tga"));
    const auto answered = [&](const std::string& name) {
        const auto started = std::chrono::steady_clock::now();
        while (answer(name) == "<none>" && std::chrono::steady_clock::now() - started < 60s) {
            state().gpuCache.collectImports();
            McpBridge::processInbox(state());
            std::this_thread::sleep_for(1ms);
        }
        return answer(name);
    };
    const auto importOf = [](const fs::path& file) {
        return R"({"op":"import_model","args":{"path":")" + file.string() + R"("}})";
    };

    run("lost", importOf(drop / "lost" / "tree.gltf"));
    EXPECT_EQ(answered("lost"),
              R"({"error":"Model not imported: tree.gltf: a file it refers to is missing; put it back beside the )"
              R"(model (glTF refers to tree.bin, missing beside it in )" +
                  (drop / "lost").string() + R"x()","ok":false})x");
    EXPECT_FALSE(fs::exists(imported / "tree.gltf"));
    EXPECT_TRUE(!fs::exists(imported) || fs::is_empty(imported));

    run("tree", importOf(drop / "tree.gltf"));
    EXPECT_EQ(answered("tree"), R"({"entity_id":2,"ok":true,"status":"Model imported as entity tree | 1 triangle"})");
    EXPECT_EQ(state().scene.findEntity(2)->mesh->path, "assets/imported/tree.gltf");
    EXPECT_EQ(readFile(imported / "tree.bin"), triangleBin());
    const auto texture = std::find_if(state().assets.begin(), state().assets.end(),
                                      [&](const AssetEntry& asset) { return asset.kind == AssetKind::Texture; });
    ASSERT_NE(texture, state().assets.end());
    EXPECT_EQ(texture->path, imported / "textures" / "bark.tga");
}

// The bridge's import takes only files: anything else fails with the path and
// leaves the scene, the selection and the imported folder as they were.
TEST_F(McpBridgeTest, ImportOfSomethingThatIsNoFileFails) {
    const fs::path drop = harness.root() / "drop";
    writeFile(drop / "tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    fs::create_directories(drop / "folder.obj");
    EXPECT_EQ(run("first", R"({"op":"import_model","args":{"path":")" + (drop / "tri.obj").string() + R"("}})"),
              R"({"entity_id":2,"ok":true,"status":"Model imported as entity tri | 1 triangle"})");
    for (const fs::path& path : {harness.root() / "nope" / "Rock.obj", drop, drop / "folder.obj"}) {
        SCOPED_TRACE(path.string());
        const std::string error = "Not a readable file: " + path.string();
        EXPECT_EQ(run("again", R"({"op":"import_model","args":{"path":")" + path.string() + R"("}})"),
                  R"({"error":")" + error + R"(","ok":false})");
        EXPECT_EQ(state().scene.entities().size(), 2u);
        EXPECT_EQ(state().selectedEntityId, 2u);
        EXPECT_EQ(state().statusText, "MCP error: " + error);
    }
    EXPECT_FALSE(fs::exists(harness.root() / "assets" / "imported" / "folder.obj"));
}

// A failure answer's message also goes to the status line; a later success
// replaces it.
TEST_F(McpBridgeTest, FailuresGoToTheStatusLine) {
    struct Case {
        std::string request;
        std::string status;
    };
    const std::vector<Case> cases{
        {R"({"op":"explode"})", "MCP error: Unknown MCP editor operation: explode"},
        {R"({"op":"set_transform","args":{"entity_id":99}})", "MCP error: Entity not found"},
        {R"({"op":"import_model"})", "MCP error: path is required"},
        {R"({"op":"set_world","args":{"day_night":3}})",
         "MCP error: [json.exception.type_error.302] type must be boolean, but is number"},
        {"{nope",
         "MCP error: [json.exception.parse_error.101] parse error at line 1, column 3: syntax error while parsing "
         "object key - invalid literal; last read: '{no'; expected string literal"},
        {R"({"op":"set_quality"})", "MCP: quality profile changed"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        state().statusText = "Ready";
        run(numbered("f", n++), c.request);
        EXPECT_EQ(state().statusText, c.status);
    }
}

// A request that fails halfway keeps what it did before the failure.
TEST_F(McpBridgeTest, HalfFailedTransformKeepsThePosition) {
    EXPECT_EQ(run("t", R"({"op":"set_transform","args":{"entity_id":1,"position":[7,8,9],"scale":["a",1,1]}})"),
              R"({"error":"[json.exception.type_error.302] type must be number, but is string","ok":false})");
    const Entity& rock = *state().scene.findEntity(1);
    EXPECT_EQ(rock.transform.position, glm::vec3(7.0f, 8.0f, 9.0f));
    EXPECT_EQ(rock.transform.scale, glm::vec3(1.0f));
    EXPECT_EQ(state().selectedEntityId, 0u);
}

TEST_F(McpBridgeTest, NumbersMustBeFiniteAndFit) {
    struct Case {
        std::string args;
        std::string expected;
    };
    const std::vector<Case> cases{
        {R"("set_transform","args":{"entity_id":-1})", R"({"error":"entity_id is out of range","ok":false})"},
        {R"("set_transform","args":{"entity_id":1,"position":[1e999,0,0]})",
         R"({"error":"[json.exception.out_of_range.406] number overflow parsing '1e999'","ok":false})"},
        {R"("set_transform","args":{"entity_id":1,"rotation":[1e300,0,0]})",
         R"({"error":"rotation is out of range","ok":false})"},
        {R"("create_terrain","args":{"seed":-1})", R"({"error":"seed is out of range","ok":false})"},
        {R"("create_terrain","args":{"resolution":4294967296})", R"({"error":"resolution is out of range","ok":false})"},
        {R"("set_world","args":{"time_of_day":1e39})", R"({"error":"time_of_day is out of range","ok":false})"},
        {R"("set_upscaling","args":{"sharpness":"high"})",
         R"({"error":"[json.exception.type_error.302] type must be number, but is string","ok":false})"},
        {R"("set_world","args":{"day_night":1})",
         R"({"error":"[json.exception.type_error.302] type must be boolean, but is number","ok":false})"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(run(numbered("n", n++), R"({"op":)" + c.args + "}"), c.expected);
    }
    EXPECT_EQ(state().scene.entities().size(), 1u);  // no half-made terrain
    EXPECT_EQ(state().scene.findEntity(1)->transform.position, glm::vec3(1.0f, 2.0f, 3.0f));
    // A boolean counts as a number.
    EXPECT_EQ(run("b", R"({"op":"set_world","args":{"time_of_day":true}})"),
              R"({"day_night":true,"ok":true,"time_of_day":1.0})");
}

TEST_F(McpBridgeTest, SceneNameWithInvalidUtf8IsAnsweredReplaced) {
    state().scene.setName("Sc\xffne");
    const std::string text = run("s", R"({"op":"status"})");
    EXPECT_NE(text.find("\"scene\":\"Sc\xef\xbf\xbdne\""), std::string::npos) << text;
}

// A request runs only once it is out of the inbox, so that one that stops the
// editor is not run again at the next start. One that cannot be taken out is
// answered once, not run, and taken again when a new file stands there.
TEST_F(McpBridgeTest, RequestThatCannotBeTakenOutIsAnsweredButNotRun) {
    put("stuck.json", R"({"op":"create_entity"})");
    const auto keep = [](const fs::path&) { return false; };
    McpBridge::processInbox(state(), keep);
    EXPECT_EQ(state().scene.entities().size(), 1u);
    EXPECT_EQ(answer("stuck"), R"({"error":"MCP request )" + (inbox() / "stuck.json").string() +
                                   R"( not run: it cannot be taken out of the inbox","ok":false})");
    fs::remove(outbox() / "stuck.json");
    McpBridge::processInbox(state(), keep);
    McpBridge::processInbox(state(), keep);
    EXPECT_EQ(state().scene.entities().size(), 1u);
    EXPECT_FALSE(fs::exists(outbox() / "stuck.json"));

    // A new request under the same name is a new file.
    fs::last_write_time(inbox() / "stuck.json", fs::last_write_time(inbox() / "stuck.json") + std::chrono::seconds(5));
    McpBridge::processInbox(state());
    EXPECT_EQ(state().scene.entities().size(), 2u);
    EXPECT_FALSE(fs::exists(inbox() / "stuck.json"));
}

// A request taken out of the inbox is always answered: when handling it
// throws, whatever it throws, it gets a failure answer; when no answer can be
// written at all, the editor says so instead of dropping it unsaid.
TEST_F(McpBridgeTest, EveryTakenRequestGetsAnAnswerOrIsSaidLost) {
    const std::string fallback =
        R"({"error":"MCP request failed: its answer could not be made or written","ok":false})";
    struct Case {
        const char* what;
        std::function<void()> taking;  // runs when the request is taken out
        bool answerBlocked;            // a folder with a file in it stands where the answer goes
    };
    const Case cases[] = {
        {"taking it throws no standard exception", [] { throw 7; }, false},
        {"taking it runs out of memory", [] { throw std::bad_alloc(); }, false},
        {"the answer cannot be written", [] {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(outbox() / "lost.json");
        state().consoleLog.clear();
        if (c.answerBlocked) writeFile(outbox() / "lost.json" / "in-the-way", "x");
        put("lost.json", R"({"op":"create_entity"})");
        const McpBridge::RequestRemover remover = [&](const fs::path& path) {
            c.taking();
            return fs::remove(path);
        };
        McpBridge::processInbox(state(), remover);
        if (c.answerBlocked) {
            EXPECT_FALSE(fs::exists(inbox() / "lost.json"));
            ASSERT_FALSE(state().consoleLog.empty());
            EXPECT_EQ(state().consoleLog.back(), "MCP answer " + (outbox() / "lost.json").string() +
                                                     " cannot be written: its request was taken but stays unanswered");
        } else {
            EXPECT_EQ(answer("lost"), fallback);
        }
        fs::remove(inbox() / "lost.json");
    }
}

TEST_F(McpBridgeTest, MissingInboxIsNoRequest) {
    fs::remove_all(inbox());
    McpBridge::processInbox(state());
    EXPECT_TRUE(outboxNames().empty());
}

// Whoever can change a bridge folder could drive the editor. While
// runtime/mcp, its inbox or its outbox belongs to another user or is writable
// by group or others, no request is read and no answer written; the editor
// says so once, and takes the requests as soon as the rights are fixed.
TEST_F(McpBridgeTest, BridgeIsOffWhileOthersCanChangeItsFolders) {
    for (const test::BridgeFolderRights& c : test::kBridgeFolderRights) {
        const fs::path folder = test::bridgeFolderOf(state().mcpRoot, c);
        SCOPED_TRACE(test::describe(folder, c));
        ASSERT_NO_FATAL_FAILURE(test::applyBridgeFolderRights(folder, c));
        const std::size_t entities = state().scene.entities().size();
        put("q.json", R"({"request_id":"q","op":"create_entity","args":{"name":"Q"}})");

        testing::internal::CaptureStderr();
        McpBridge::processInbox(state());
        McpBridge::processInbox(state());
        const std::string said = testing::internal::GetCapturedStderr();

        if (c.problem == nullptr) {
            EXPECT_EQ(said, "");
            EXPECT_EQ(state().scene.entities().size(), entities + 1);
            EXPECT_EQ(outboxNames(), std::vector<std::string>{"q.json"});
            EXPECT_FALSE(fs::exists(inbox() / "q.json"));
        } else {
            const std::string off = "MCP bridge off: " + folder.string() + " " + c.problem;
            EXPECT_EQ(said, "[Editor] " + off + "\n");  // once, not every frame
            EXPECT_EQ(state().statusText, off);
            EXPECT_EQ(state().consoleLog.back(), off);
            EXPECT_EQ(state().scene.entities().size(), entities);
            EXPECT_TRUE(outboxNames().empty());
            EXPECT_EQ(readFile(inbox() / "q.json"), R"({"request_id":"q","op":"create_entity","args":{"name":"Q"}})");

            // Fixed while the editor runs: the waiting request that this user
            // wrote is taken (one that another user dropped meanwhile is not,
            // see ForeignInboxEntriesNeverRun).
            ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
            ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
            testing::internal::CaptureStderr();
            McpBridge::processInbox(state());
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Editor] MCP bridge on again\n");
            EXPECT_EQ(state().scene.entities().size(), entities + 1);
            EXPECT_EQ(outboxNames(), std::vector<std::string>{"q.json"});
        }
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
        fs::remove(outbox() / "q.json");
    }
}

// Every kind of inbox entry that this user did not write as a request, each
// beside a request that this user did write: the last one was dropped by
// another user while the inbox was open to everybody and is still there when
// the owner has closed it. Only the user's own request runs; each of the others
// is said once, on the status line, in the console and in the log, with its
// owner, and is removed, or when it cannot be, left alone for good.
class McpForeignInboxTest : public McpBridgeTest {
protected:
    struct Foreign {
        std::string name;
        std::string reason;  // what the refusal says of it
    };

    // Plants the entries and returns them in name order.
    std::vector<Foreign> plant() {
        const std::string me = std::to_string(::geteuid());
        const auto request = [](const char* name) {
            return std::string(R"({"op":"create_entity","args":{"name":")") + name + R"("}})";
        };
        put("other.json", request("Other"));
        EXPECT_EQ(::chown((inbox() / "other.json").c_str(), 4321, static_cast<gid_t>(-1)), 0);
        writeFile(harness.root() / "mine.json", request("Linked"));
        fs::create_symlink(harness.root() / "mine.json", inbox() / "link.json");
        EXPECT_EQ(::mkfifo((inbox() / "fifo.json").c_str(), 0600), 0);

        // The editor runs while the inbox is open to everybody, and says so.
        EXPECT_EQ(::chmod(inbox().c_str(), 0777), 0);
        testing::internal::CaptureStderr();
        McpBridge::processInbox(state());
        EXPECT_NE(testing::internal::GetCapturedStderr().find("MCP bridge off: "), std::string::npos);
        put("planted.json", request("Planted"));
        EXPECT_EQ(::chown((inbox() / "planted.json").c_str(), 4321, static_cast<gid_t>(-1)), 0);
        writeFile(harness.root() / "shared.json", request("Hardlinked"));
        EXPECT_EQ(::chmod((harness.root() / "shared.json").c_str(), 0777), 0);
        EXPECT_EQ(::link((harness.root() / "shared.json").c_str(), (inbox() / "hardlinked.json").c_str()), 0);
        EXPECT_EQ(::chmod(inbox().c_str(), 0700), 0);

        writeFile(harness.root() / "own.json", request("Twice"));
        EXPECT_EQ(::chmod((harness.root() / "own.json").c_str(), 0600), 0);
        EXPECT_EQ(::link((harness.root() / "own.json").c_str(), (inbox() / "twice.json").c_str()), 0);
        put("open.json", request("Open"));
        EXPECT_EQ(::chmod((inbox() / "open.json").c_str(), 0666), 0);
        put("group.json", request("Group"));
        EXPECT_EQ(::chmod((inbox() / "group.json").c_str(), 0620), 0);

        // Files of this user that someone else could change: one that another
        // user hard-linked into the inbox while it was open (a file the
        // owner keeps writable by everybody), a second name of an owner-only
        // file, and files that group or others may write.
        put("good.json", request("Good"));
        return {{"fifo.json", "a FIFO owned by user id " + me + ", not a regular file"},
                {"group.json", "writable by its group"},
                {"hardlinked.json", "a file with 2 hard links"},
                {"link.json", "a symbolic link owned by user id " + me + ", not a regular file"},
                {"open.json", "writable by others"},
                {"other.json", "owned by user id 4321, not by this user"},
                {"planted.json", "owned by user id 4321, not by this user"},
                {"twice.json", "a file with 2 hard links"}};
    }

    // Two frames with the entries planted; `outcome` ends each refusal.
    void expectOnlyTheOwnRequestRuns(const std::vector<Foreign>& foreign, const std::string& outcome,
                                     const McpBridge::RequestRemover& remover) {
        testing::internal::CaptureStderr();
        McpBridge::processInbox(state(), remover);
        McpBridge::processInbox(state(), remover);
        const std::string said = testing::internal::GetCapturedStderr();

        std::string expected = "[Editor] MCP bridge on again\n";
        std::vector<std::string> messages;
        for (const Foreign& f : foreign) {
            messages.push_back("MCP request " + (inbox() / f.name).string() + " not run: it is " + f.reason + outcome);
            expected += "[Editor] " + messages.back() + "\n";  // once, not every frame
        }
        EXPECT_EQ(said, expected);
        EXPECT_EQ(state().statusText, messages.back());
        for (const std::string& message : messages)
            EXPECT_EQ(std::count(state().consoleLog.begin(), state().consoleLog.end(), message), 1) << message;

        std::vector<std::string> names;
        for (const Entity& e : state().scene.entities()) names.push_back(e.name);
        EXPECT_EQ(names, (std::vector<std::string>{"Rock", "Good"}));
        EXPECT_EQ(outboxNames(), std::vector<std::string>{"good.json"});
        // A link is removed, never what it leads to, and a hard link only as
        // this name.
        for (const char* kept : {"mine.json", "shared.json", "own.json"})
            EXPECT_TRUE(fs::exists(harness.root() / kept)) << kept;
    }
};

TEST_F(McpForeignInboxTest, ForeignInboxEntriesNeverRun) {
    const std::vector<Foreign> foreign = plant();
    expectOnlyTheOwnRequestRuns(foreign, "; removed", [](const fs::path& file) { return ::unlink(file.c_str()) == 0; });
    EXPECT_TRUE(fs::is_empty(inbox()));
}

TEST_F(McpForeignInboxTest, ForeignEntriesThatCannotBeRemovedAreLeftAlone) {
    const std::vector<Foreign> foreign = plant();
    // Only the own request can be taken out.
    const auto keep = [](const fs::path& file) {
        return file.filename() == "good.json" && ::unlink(file.c_str()) == 0;
    };
    expectOnlyTheOwnRequestRuns(foreign, "; it cannot be removed and is ignored", keep);
    for (const Foreign& f : foreign) EXPECT_TRUE(fs::exists(fs::symlink_status(inbox() / f.name))) << f.name;

    // Still nothing said or run in later frames.
    testing::internal::CaptureStderr();
    McpBridge::processInbox(state(), keep);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(state().scene.entities().size(), 2u);

    // An entry that went is forgotten: the same file linked in again later is
    // a new entry, said again.
    const fs::path hardlinked = inbox() / "hardlinked.json";
    fs::remove(hardlinked);
    McpBridge::processInbox(state(), keep);
    ASSERT_EQ(::link((harness.root() / "shared.json").c_str(), hardlinked.c_str()), 0);
    testing::internal::CaptureStderr();
    McpBridge::processInbox(state(), keep);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Editor] MCP request " + hardlinked.string() +
                  " not run: it is a file with 2 hard links; it cannot be removed and is ignored\n");
    EXPECT_EQ(state().scene.entities().size(), 2u);
}

// A bridge folder kept elsewhere through a link of this user works as if it
// stood there; another user's link is refused, named with where it points,
// and nothing is taken through it.
TEST(McpBridgeLinks, LinkedBridgeFoldersWorkOnlyThroughOwnLinks) {
    int n = 0;
    for (const test::BridgeFolderLink& c : test::kBridgeFolderLinks) {
        EditorHarness fresh;
        EditorState& s = fresh.state();
        createMcpBridgeFolders(s.mcpRoot);
        const fs::path link = test::linkBridgeFolder(fresh.root(), fresh.root() / numbered("elsewhere", n++), c);
        SCOPED_TRACE(link.string() + (c.otherOwner ? " other owner" : ""));
        const fs::path request = s.mcpRoot / "inbox" / "q.json";
        writeFile(request, R"({"op":"create_entity","args":{"name":"Q"}})");
        const std::size_t entities = s.scene.entities().size();

        testing::internal::CaptureStderr();
        McpBridge::processInbox(s);
        McpBridge::processInbox(s);
        const std::string said = testing::internal::GetCapturedStderr();
        if (!c.otherOwner) {
            EXPECT_EQ(said, "");
            EXPECT_EQ(s.scene.entities().size(), entities + 1);
            EXPECT_EQ(readFile(s.mcpRoot / "outbox" / "q.json"), R"({"entity_id":)" +
                                                                     std::to_string(s.scene.entities().back().id) +
                                                                     R"(,"name":"Q","ok":true})");
            EXPECT_FALSE(fs::exists(request));
        } else {
            const std::string off = "MCP bridge off: " + test::foreignLinkProblem(link);
            EXPECT_EQ(said, "[Editor] " + off + "\n");  // once, not every frame
            EXPECT_EQ(s.statusText, off);
            EXPECT_EQ(s.consoleLog.back(), off);
            EXPECT_EQ(s.scene.entities().size(), entities);
            EXPECT_TRUE(fs::exists(request));
        }
    }
}

// The owner's link at the inbox that leads on through another user's link to
// a folder of the owner's: that folder is not taken as the inbox, and what it
// holds is neither run nor removed.
TEST(McpBridgeLinks, AnOwnLinkThroughAnotherUsersLinkIsRefused) {
    EditorHarness fresh;
    EditorState& s = fresh.state();
    createMcpBridgeFolders(s.mcpRoot);
    const fs::path settings = fresh.root() / "config" / "settings.json";
    writeFile(settings, R"({"op":"create_entity"})");
    ASSERT_EQ(::chmod(settings.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(settings.parent_path().c_str(), 0700), 0);
    const fs::path hop = fresh.root() / "hop";
    fs::create_symlink(settings.parent_path(), hop);
    ASSERT_EQ(::lchown(hop.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    fs::remove(s.mcpRoot / "inbox");
    fs::create_symlink(hop, s.mcpRoot / "inbox");
    const std::size_t entities = s.scene.entities().size();

    testing::internal::CaptureStderr();
    McpBridge::processInbox(s);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "[Editor] MCP bridge off: " + (s.mcpRoot / "inbox").string() + " (a link to " + hop.string() +
                        ") leads through " + hop.string() + ", a symbolic link to " +
                        settings.parent_path().string() + " owned by user id 65534, not by this user; remove it\n");
    EXPECT_EQ(s.scene.entities().size(), entities);
    EXPECT_TRUE(fs::exists(settings));
    EXPECT_FALSE(fs::exists(s.mcpRoot / "outbox" / "settings.json"));
}

// JSON text cannot carry NaN or infinity, but values built in memory can.
TEST(McpArgsTest, NonFiniteNumbersNameTheMember) {
    const nlohmann::json args = {{"size_x", std::numeric_limits<double>::quiet_NaN()},
                                 {"seed", -std::numeric_limits<double>::infinity()},
                                 {"position", {1.0, std::numeric_limits<double>::infinity(), 0.0}}};
    const auto message = [](const auto& read) {
        try {
            read();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("no failure");
    };
    EXPECT_EQ(message([&] { (void)mcpargs::f32(args, "size_x", 1.0f); }), "size_x must be a finite number");
    EXPECT_EQ(message([&] { (void)mcpargs::u32(args, "seed", 1); }), "seed must be a finite number");
    glm::vec3 position(5.0f);
    EXPECT_EQ(message([&] { mcpargs::readVec3(args["position"], position, "position"); }),
              "position must be a finite number");
    EXPECT_EQ(position, glm::vec3(5.0f));
    EXPECT_EQ(mcpargs::u64({{"entity_id", 18446744073709551615ull}}, "entity_id", 0), 18446744073709551615ull);
    EXPECT_EQ(mcpargs::u32({{"seed", 7.9}}, "seed", 0), 7u);
}

TEST(McpRequestIdTest, PlainNames) {
    for (const char* good : {"a", "1765-42", "x.json", "...", "Ünï"}) EXPECT_TRUE(McpBridge::isPlainRequestId(good)) << good;
    for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "C:x", "a\nb", "a\x7f"})
        EXPECT_FALSE(McpBridge::isPlainRequestId(bad)) << bad;
    EXPECT_TRUE(McpBridge::isPlainRequestId(std::string(200, 'z')));
    EXPECT_FALSE(McpBridge::isPlainRequestId(std::string(201, 'z')));
}

} // namespace
} // namespace halvek::test
