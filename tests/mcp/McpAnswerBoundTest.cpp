// One bound for every answer, on both transports: an answer that fits is sent
// whole; one that would pass the bound, alone or as a batch's reply, or an
// editor answer file beyond it, is the internal error -32603, never a
// parse error.
#include "mcp/McpHttpServer.h"
#include "mcp/McpStdioServer.h"

#include "engine/core/McpBridgeFolders.h"

#include "tests/mcp/FakeEditor.h"
#include "tests/mcp/LoopbackClient.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace halvek::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The editor's answer to list_entities on a scene of `count` crates.
json crateListing(int count) {
    json entities = json::array();
    for (int i = 1; i <= count; ++i) {
        entities.push_back({{"id", i},
                            {"mesh", "assets/models/crate.obj"},
                            {"name", "Crate " + std::to_string(i)},
                            {"position", {i * 1.25, 0.5, -i * 0.75}},
                            {"rotation", {0.0, 15.0, 0.0}},
                            {"scale", {1.0, 1.0, 1.0}},
                            {"terrain", false}});
    }
    return {{"ok", true}, {"entities", std::move(entities)}};
}

std::string listCall(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"scene.list_entities"}})";
}

enum class Transport { Http, Stdio };

struct Reply {
    std::string status; // the HTTP status line; "" over standard streams
    std::string body;   // the JSON-RPC text, without the line end
};

Reply exchange(Transport transport, const fs::path& root, const std::string& text, std::size_t maxAnswerBytes) {
    if (transport == Transport::Http) {
        HttpRequestBuffer request;
        request.append(test::mcpPost(text));
        const std::string answer = answerHttpRequest(request, root, 8765, maxAnswerBytes);
        return {answer.substr(0, answer.find("\r\n")), test::httpBody(answer)};
    }
    std::istringstream in(text + "\n");
    std::ostringstream out;
    std::ostringstream log;
    runStdioServer(McpServerOptions{root, false, 8765}, in, out, log, maxAnswerBytes);
    std::string line = out.str();
    EXPECT_EQ(line.empty() ? '\0' : line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1); // one line
    if (!line.empty()) line.pop_back();
    return {"", line};
}

std::string tooLarge(const std::string& id, const std::string& what, std::size_t bound) {
    return R"({"error":{"code":-32603,"message":"MCP answer too large: )" + what + " would be larger than " +
           std::to_string(bound) + R"( bytes"},"id":)" + id + R"(,"jsonrpc":"2.0"})";
}

TEST(AnswerBound, AnswersBeyondTheBoundAreInternalErrorsOnBothTransports) {
    test::TempDir root;
    test::FakeEditor editor(root.path(), [](const json&) { return crateListing(300); });

    // The whole reply to one call, given room enough.
    const std::string single = exchange(Transport::Stdio, root.path(), listCall(1), kMaxMcpAnswerBytes).body;
    ASSERT_GT(single.size(), 50000u) << single.substr(0, 300);
    ASSERT_EQ(json::parse(single)["result"]["structuredContent"], crateListing(300));
    const std::string batch = "[" + listCall(1) + "," + listCall(2) + "]";
    const std::size_t wholeBatch = 2 * single.size() + 3; // brackets and comma

    struct Case {
        const char* name;
        std::string request;
        std::size_t bound;
        std::string body; // empty: the full answer
    };
    const Case cases[] = {
        {"single just fits", listCall(1), single.size(), single},
        {"single one byte over", listCall(7), single.size() - 1,
         tooLarge("7", "the answer", single.size() - 1)},
        {"batch just fits", batch, wholeBatch, ""},
        {"batch one byte over", batch, wholeBatch - 1, tooLarge("null", "the batch's answer", wholeBatch - 1)},
        {"text of the answer alone over", listCall(3), single.size() / 3,
         tooLarge("3", "the answer", single.size() / 3)},
    };
    for (const Transport transport : {Transport::Http, Transport::Stdio}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(transport == Transport::Http ? "http: " : "stdio: ") + c.name);
            const Reply reply = exchange(transport, root.path(), c.request, c.bound);
            EXPECT_LE(reply.body.size(), c.bound);
            if (transport == Transport::Http) {
                EXPECT_EQ(reply.status, "HTTP/1.1 200 OK");
            }
            if (!c.body.empty()) {
                EXPECT_EQ(reply.body, c.body);
            } else {
                const json answers = json::parse(reply.body);
                ASSERT_EQ(answers.size(), 2u);
                EXPECT_EQ(answers[1]["id"], 2);
                EXPECT_EQ(answers[1]["result"]["structuredContent"], crateListing(300));
            }
        }
    }
}

// An answer file beyond the bound is not read: the call fails with the
// internal error and the request's id, and the file is gone.
TEST(AnswerBound, AnswerFileBeyondTheBoundIsAnInternalError) {
    test::TempDir root;
    const fs::path inbox = root / "runtime/mcp/inbox";
    const fs::path outbox = root / "runtime/mcp/outbox";
    createMcpBridgeFolders(root / "runtime/mcp");
    std::thread editor([&] {
        for (int i = 0; i < 5000; ++i) {
            for (const auto& entry : fs::directory_iterator(inbox)) {
                if (entry.path().extension() != ".json") continue;
                // A valid answer, then far more than allowed (sparse: no
                // disk), put in place in one step under the answer's name.
                const fs::path made = root / "made.json";
                test::writeFile(made, R"({"ok":true})");
                fs::resize_file(made, kMaxMcpAnswerBytes + 1);
                fs::rename(made, outbox / entry.path().filename());
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    const Reply reply = exchange(Transport::Http, root.path(), listCall(5), kMaxMcpAnswerBytes);
    EXPECT_EQ(reply.status, "HTTP/1.1 200 OK");
    const json answer = json::parse(reply.body);
    EXPECT_EQ(answer["id"], 5);
    EXPECT_EQ(answer["error"]["code"], -32603);
    const std::string message = answer["error"]["message"];
    EXPECT_EQ(message.rfind("MCP answer refused: " + outbox.string() + "/", 0), 0u) << message;
    EXPECT_NE(message.find(" is larger than 128 MiB"), std::string::npos) << message;
    editor.join();
    EXPECT_TRUE(fs::is_empty(outbox));
    EXPECT_TRUE(fs::is_empty(inbox));
}

} // namespace
} // namespace halvek::mcp
