// The status answerer: status requests taken and answered from the board while
// the frame is held up, everything else left to the frame, and, with a real
// thread beside a frame loop, every request answered once and in order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "editor/bridge/McpBridge.h"
#include "editor/bridge/McpStatusAnswerer.h"
#include "engine/core/McpBridgeFolders.h"
#include "tests/support/EditorHarness.h"
#include "tests/support/TempDir.h"

namespace halvek::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each test gets its own harness and board; the constructor builds the bridge folders, gives the
// scene a name and no entities, and puts the board in the editor state, so frame passes through
// processInbox record on the same board the answerer reads (board->lastPass is read after
// frameStatus below).
class McpStatusAnswererTest : public ::testing::Test {
protected:
    McpStatusAnswererTest() {
        createMcpBridgeFolders(state().mcpRoot);
        state().scene = Scene("Board Scene");
        state().mcpStatusBoard = board;
    }

    EditorState& state() { return harness.state(); }
    fs::path inbox() { return state().mcpRoot / "inbox"; }
    fs::path outbox() { return state().mcpRoot / "outbox"; }
    // The request is written under a .tmp name and then renamed, so a scan of the inbox never
    // finds a half-written request under its final name.
    void put(const std::string& name, const std::string& text) {
        const fs::path file = inbox() / name;
        writeFile(fs::path(file.string() + ".tmp"), text);
        fs::rename(file.string() + ".tmp", file);
    }
    std::string answer(const std::string& name) {
        const fs::path file = outbox() / (name + ".json");
        return fs::exists(file) ? readFile(file) : std::string("<none>");
    }
    // The status the frame itself answers now.
    std::string frameStatus() {
        put("frame.json", R"({"op":"status"})");
        McpBridge::processInbox(state());
        const std::string text = answer("frame");
        fs::remove(outbox() / "frame.json");
        return text;
    }

    EditorHarness harness;
    std::shared_ptr<McpStatusBoard> board = std::make_shared<McpStatusBoard>();
};

TEST_F(McpStatusAnswererTest, StatusIsAnsweredFromTheBoardOnlyOnceTheFrameIsHeldUp) {
    McpStatusAnswerer answerer(state().mcpRoot, board, 100ms);
    put("early.json", R"({"request_id":"early","op":"status"})");
    // Before the frame's first pass there is nothing to answer with.
    EXPECT_EQ(answerer.look(Clock::now() + 1h), 0u);
    EXPECT_TRUE(fs::exists(inbox() / "early.json"));
    fs::remove(inbox() / "early.json");

    // With one entity in the scene, the reference status contains "entities":1. A board answer
    // that matches it therefore carries the frame's data.
    state().scene.createEntity("Rock");
    const std::string expected = frameStatus();
    ASSERT_NE(expected.find(R"("entities":1)"), std::string::npos) << expected;
    const Clock::time_point pass = board->lastPass;

    struct Case {
        std::chrono::milliseconds sincePass;
        bool answered;
    };
    // The hold-up limit is 100ms after the last pass. 0ms and 99ms are left to the frame, while
    // 100ms is already held up, so the limit is inclusive.
    for (const Case& c : {Case{0ms, false}, Case{99ms, false}, Case{100ms, true}, Case{30s, true}}) {
        SCOPED_TRACE(c.sincePass.count());
        put("q.json", R"({"request_id":"asked","op":"status","args":{}})");
        EXPECT_EQ(answerer.look(pass + c.sincePass), c.answered ? 1u : 0u);
        // A request the answerer takes is removed from the inbox; one it skips stays there for the
        // frame.
        EXPECT_EQ(fs::exists(inbox() / "q.json"), !c.answered);
        EXPECT_EQ(answer("asked"), c.answered ? expected : std::string("<none>"));
        fs::remove(inbox() / "q.json");
        fs::remove(outbox() / "asked.json");
    }
}

TEST_F(McpStatusAnswererTest, EverythingButAReadableStatusRequestIsLeftToTheFrame) {
    McpStatusAnswerer answerer(state().mcpRoot, board, 100ms);
    const std::string expected = frameStatus();
    // One second after the last pass is well past the 100ms limit, so only each file's own content
    // decides whether it is taken.
    const Clock::time_point heldUp = board->lastPass + 1s;

    std::string deep;
    // The 200 open brackets after "args": make a deeply nested, unterminated value. The answerer
    // must leave it to the frame rather than parse it into a status.
    for (int i = 0; i < 200; ++i) deep += '[';
    struct Case {
        std::string file;
        std::string text;
        bool takenByAnswerer;
        std::string answerName;  // where its answer goes
    };
    // A request_id of "../x" is not used as a path: that answer is expected under the request
    // file's stem "unnamed". notes.txt has no answer name because neither side treats it as a
    // request.
    const std::vector<Case> cases{
        {"status.json", R"({"request_id":"s1","op":"status"})", true, "s1"},
        {"unnamed.json", R"({"request_id":"../x","op":"status"})", true, "unnamed"},
        {"create.json", R"({"request_id":"c1","op":"create_entity","args":{"name":"Gate"}})", false, "c1"},
        {"broken.json", R"({"op":"status")", false, "broken"},
        {"deep.json", R"({"op":"status","args":)" + deep, false, "deep"},
        {"badargs.json", R"({"op":"status","args":[1]})", false, "badargs"},
        {"notes.txt", R"({"op":"status"})", false, ""},
    };
    for (const Case& c : cases) put(c.file, c.text);
    // A file others may write, or that is also reached by another name, is
    // never taken, whatever it asks.
    put("loose.json", R"({"request_id":"l1","op":"status"})");
    ::chmod((inbox() / "loose.json").c_str(), 0666);
    put("shared.json", R"({"request_id":"g1","op":"status"})");
    ::chmod((inbox() / "shared.json").c_str(), 0620);
    put("linked.json", R"({"request_id":"h1","op":"status"})");
    // The hard link outside the inbox gives linked.json a link count of two.
    fs::create_hard_link(inbox() / "linked.json", state().mcpRoot / "elsewhere.json");

    // Only status.json and unnamed.json are taken. The loose, group-writable and linked files
    // stay, whatever they ask.
    EXPECT_EQ(answerer.look(heldUp), 2u);
    for (const char* name : {"shared", "linked"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs::exists(inbox() / (std::string(name) + ".json")));
    }
    EXPECT_EQ(answer("g1"), "<none>");
    EXPECT_EQ(answer("h1"), "<none>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(fs::exists(inbox() / c.file), !c.takenByAnswerer);
        if (!c.answerName.empty()) {
            EXPECT_EQ(answer(c.answerName), c.takenByAnswerer ? expected : std::string("<none>"));
        }
    }
    EXPECT_TRUE(fs::exists(inbox() / "loose.json"));
    EXPECT_EQ(answer("l1"), "<none>");

    // A request left to the frame is read again once it is another file.
    put("create.json", R"({"request_id":"c2","op":"status"})");
    EXPECT_EQ(answerer.look(heldUp), 1u);
    EXPECT_EQ(answer("c2"), expected);

    // The frame answers the rest as it always has.
    McpBridge::processInbox(state());
    // The create_entity request was replaced before any frame pass, so no entity exists.
    EXPECT_EQ(state().scene.entities().size(), 0u) << "the replaced request must not run";
    for (const char* name : {"broken", "deep", "badargs"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(answer(name).find(R"("ok":false)"), std::string::npos) << answer(name);
    }
    EXPECT_TRUE(fs::exists(inbox() / "notes.txt"));
    // The frame removes loose.json but writes no answer under l1.
    EXPECT_FALSE(fs::exists(inbox() / "loose.json"));
    EXPECT_EQ(answer("l1"), "<none>");
}

TEST_F(McpStatusAnswererTest, NothingIsTakenWhileOthersCanChangeTheBridge) {
    McpStatusAnswerer answerer(state().mcpRoot, board, 100ms);
    frameStatus();
    put("status.json", R"({"request_id":"s1","op":"status"})");
    ::chmod(inbox().c_str(), 0777);
    EXPECT_EQ(answerer.look(board->lastPass + 1s), 0u);
    ::chmod(inbox().c_str(), 0700);
    EXPECT_TRUE(fs::exists(inbox() / "status.json"));
    EXPECT_EQ(answer("s1"), "<none>");
}

// A client that creates an entity, waits for its answer and then asks the
// status sees the entity, whoever answers; every request gets one answer.
TEST_F(McpStatusAnswererTest, AStatusAskedAfterAnAnswerTellsWhatThatOneDid) {
    // A 0ms limit lets the answerer reply right after any pass, so it races the frame thread for
    // every status request.
    McpStatusAnswerer answerer(state().mcpRoot, board, 0ms);
    answerer.start();
    std::atomic<bool> done{false};
    std::thread frames([&] {
        while (!done.load()) {
            McpBridge::processInbox(state());
            std::this_thread::sleep_for(1ms);
        }
    });
    // Each answer is removed once read, so a second answer to the same request would stay in the
    // outbox. A timeout returns null, which fails the is_object checks.
    const auto await = [&](const std::string& name) -> nlohmann::json {
        const Clock::time_point giveUp = Clock::now() + 60s;
        while (Clock::now() < giveUp) {
            const fs::path file = outbox() / (name + ".json");
            if (fs::exists(file)) {
                const std::string text = readFile(file);
                fs::remove(file);
                return nlohmann::json::parse(text);
            }
            std::this_thread::sleep_for(1ms);
        }
        return nullptr;
    };
    // Each status follows the answer to its create request and must count i entities. An answer
    // from a board filled before that create would count i-1.
    for (int i = 1; i <= 25; ++i) {
        SCOPED_TRACE(i);
        const std::string create = "c" + std::to_string(i);
        put(create + ".json", R"({"request_id":")" + create + R"(","op":"create_entity"})");
        const nlohmann::json created = await(create);
        ASSERT_TRUE(created.is_object());
        ASSERT_EQ(created.value("ok", false), true) << created.dump();
        const std::string ask = "s" + std::to_string(i);
        put(ask + ".json", R"({"request_id":")" + ask + R"(","op":"status"})");
        const nlohmann::json status = await(ask);
        ASSERT_TRUE(status.is_object());
        EXPECT_EQ(status.value("entities", 0), i) << status.dump();
    }
    // The frame thread is stopped before the folders are checked, so no pass can still be writing.
    done = true;
    frames.join();
    // An empty inbox means every request was consumed, and an empty outbox means no request was
    // answered twice.
    EXPECT_TRUE(fs::is_empty(inbox()));
    EXPECT_TRUE(fs::is_empty(outbox()));
}

} // namespace
} // namespace halvek::test
