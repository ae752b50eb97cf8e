// Whole answers of the JSON-RPC dispatcher, against a fake editor.
#include "mcp/McpDispatcher.h"

#include "tests/mcp/FakeEditor.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace halvek::mcp {
namespace {

// The fake editor answers with the request's "reply" argument when there is
// one, else echoes the request.
json replyOrEcho(const json& request) {
    // A request with null or non-object args falls through to the echo; the null-arguments tool
    // call below relies on this.
    const json& args = request["args"];
    if (args.is_object() && args.contains("reply")) {
        // The reply becomes the editor's whole answer, which lets a case choose an answer with ok
        // false, without ok, or with ok of the wrong type.
        return args["reply"];
    }
    return test::FakeEditor::echo(request);
}

class DispatcherTest : public ::testing::Test {
protected:
    // The scene file gives the "scene/current" resource known text. editor_ is built after root_
    // because of the order in which the members are declared.
    DispatcherTest() : editor_(root_.path(), replyOrEcho) {
        test::writeFile(root_ / "games/ferrowind/scenes/dev.fwscene", "FWSCENE 7\nscene \"Dev\"\n");
    }

    std::string dispatch(const std::string& text) {
        std::optional<json> answer = dispatchJsonRpc(root_.path(), json::parse(text));
        // The marker stands for messages that get no answer, which are notifications.
        return answer ? writeJsonCompact(*answer) : std::string("<none>");
    }

    // root_ must be declared before editor_: the editor is built from its path and is destroyed
    // first.
    test::TempDir root_;
    test::FakeEditor editor_;
};

// One message with its expected answer, compared as compact JSON text with keys in sorted order.
struct Case {
    const char* name;
    const char* message;
    const char* answer;
};

// A message that is not an object, a batch array included, gets -32600 with a null id; batches are
// split only in the HTTP layer. A message without an id is a notification and gets no answer, even
// for an unknown method. An id that is present, even null, makes it a request. The "jsonrpc" value
// is not checked, and an id of any JSON type is echoed back as sent. A missing method or tool name
// reads as the empty string.
const Case kCases[] = {
    {"number", R"(5)", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
    {"string", R"("ping")", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
    {"null", R"(null)", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
    {"array", R"([{"id":1,"method":"ping"}])",
     R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
    {"initialized notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "<none>"},
    {"made-up notification", R"({"method":"notifications/whatever"})", "<none>"},
    {"notification with id", R"({"id":3,"method":"notifications/cancelled"})",
     R"({"error":{"code":-32601,"message":"Method not found: notifications/cancelled"},"id":3,"jsonrpc":"2.0"})"},
    {"notification with null id", R"({"id":null,"method":"notifications/cancelled"})",
     R"({"error":{"code":-32601,"message":"Method not found: notifications/cancelled"},"id":null,"jsonrpc":"2.0"})"},
    {"ping without id", R"({"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
    {"ping with old jsonrpc", R"({"jsonrpc":"1.0","id":"p","method":"ping"})",
     R"({"id":"p","jsonrpc":"2.0","result":{}})"},
    {"no method", R"({"id":1})",
     R"({"error":{"code":-32601,"message":"Method not found: "},"id":1,"jsonrpc":"2.0"})"},
    {"fraction id", R"({"id":1.5,"method":"ping"})", R"({"id":1.5,"jsonrpc":"2.0","result":{}})"},
    {"object id", R"({"id":{"a":[1]},"method":"ping"})", R"({"id":{"a":[1]},"jsonrpc":"2.0","result":{}})"},
    {"initialize", R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
     R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"prompts":{},"resources":{},"tools":{}},"instructions":"Use Halvek tools to modify the live editor. Core engine source is intentionally not exposed for AI mutation.","protocolVersion":"2025-11-25","serverInfo":{"name":"Halvek Engine MCP","version":"0.2.0","websiteUrl":"https://halvek.dev"}}})"},
    {"server discover", R"({"id":2,"method":"server/discover"})",
     R"({"id":2,"jsonrpc":"2.0","result":{"capabilities":{"prompts":{},"resources":{},"tools":{}},"instructions":"Halvek first-party AI game-development bridge. Write actions target the live editor command API.","protocolVersion":"2026-07-28","serverInfo":{"name":"Halvek Engine MCP","version":"0.2.0","websiteUrl":"https://halvek.dev"}}})"},
    {"unknown tool", R"({"id":4,"method":"tools/call","params":{"name":"Editor.status"}})",
     R"({"error":{"code":-32602,"message":"Unknown Halvek tool: Editor.status"},"id":4,"jsonrpc":"2.0"})"},
    {"tool call without params", R"({"id":4,"method":"tools/call"})",
     R"({"error":{"code":-32602,"message":"Unknown Halvek tool: "},"id":4,"jsonrpc":"2.0"})"},
    {"op name is no tool", R"({"id":4,"method":"tools/call","params":{"name":"status"}})",
     R"({"error":{"code":-32602,"message":"Unknown Halvek tool: status"},"id":4,"jsonrpc":"2.0"})"},
    {"tool call", R"({"id":5,"method":"tools/call","params":{"name":"editor.status"}})",
     R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"args\": {},\n  \"ok\": true,\n  \"op\": \"status\"\n}","type":"text"}],"isError":false,"structuredContent":{"args":{},"ok":true,"op":"status"}}})"},
    {"tool call editor failure",
     R"({"id":6,"method":"tools/call","params":{"name":"scene.set_transform","arguments":{"reply":{"ok":false,"error":"Entity not found"}}}})",
     R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"error\": \"Entity not found\",\n  \"ok\": false\n}","type":"text"}],"isError":true,"structuredContent":{"error":"Entity not found","ok":false}}})"},
    {"tool call answer without ok",
     R"({"id":7,"method":"tools/call","params":{"name":"scene.save","arguments":{"reply":{"path":"ü"}}}})",
     R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"path\": \"ü\"\n}","type":"text"}],"isError":true,"structuredContent":{"path":"ü"}}})"},
    {"resources list", R"({"id":8,"method":"resources/list"})",
     R"({"id":8,"jsonrpc":"2.0","result":{"cacheScope":"private","resources":[{"mimeType":"text/markdown","name":"Halvek Engine About","uri":"halvek://engine/about"},{"mimeType":"text/plain","name":"Current Ferrowind development scene","uri":"halvek://scene/current"},{"mimeType":"text/markdown","name":"AI-controlled development guide","uri":"halvek://docs/ai-development"}],"ttlMs":1000}})"},
    {"about", R"({"id":9,"method":"resources/read","params":{"uri":"halvek://engine/about"}})",
     R"({"id":9,"jsonrpc":"2.0","result":{"cacheScope":"private","contents":[{"mimeType":"text/markdown","text":"# Halvek Engine\nVersion 0.2.0\nWebsite: https://halvek.dev\nMCP: first-party development bridge.\n","uri":"halvek://engine/about"}],"ttlMs":1000}})"},
    {"scene file", R"({"id":10,"method":"resources/read","params":{"uri":"halvek://scene/current"}})",
     R"({"id":10,"jsonrpc":"2.0","result":{"cacheScope":"private","contents":[{"mimeType":"text/plain","text":"FWSCENE 7\nscene \"Dev\"\n","uri":"halvek://scene/current"}],"ttlMs":1000}})"},
    {"missing guide", R"({"id":11,"method":"resources/read","params":{"uri":"halvek://docs/ai-development"}})",
     R"({"id":11,"jsonrpc":"2.0","result":{"cacheScope":"private","contents":[{"mimeType":"text/markdown","text":"","uri":"halvek://docs/ai-development"}],"ttlMs":1000}})"},
    {"unknown resource", R"({"id":12,"method":"resources/read","params":{"uri":"halvek://engine/About"}})",
     R"({"error":{"code":-32002,"message":"Unknown resource URI"},"id":12,"jsonrpc":"2.0"})"},
    {"resource without params", R"({"id":12,"method":"resources/read"})",
     R"({"error":{"code":-32002,"message":"Unknown resource URI"},"id":12,"jsonrpc":"2.0"})"},
    {"prompts list", R"({"id":13,"method":"prompts/list"})",
     R"({"id":13,"jsonrpc":"2.0","result":{"cacheScope":"private","prompts":[{"arguments":[],"description":"Operate Halvek Engine as an AI game-development copilot.","name":"halvek-game-developer"}],"ttlMs":1000}})"},
    {"prompt", R"({"id":14,"method":"prompts/get","params":{"name":"halvek-game-developer","arguments":{"x":1}}})",
     R"({"id":14,"jsonrpc":"2.0","result":{"description":"Halvek Engine AI developer","messages":[{"content":{"text":"You are connected to Halvek Engine. Inspect editor.status and scene.list_entities before modifying the scene. Use live editor tools instead of editing engine core source. Preserve user-authored content and save the scene only after requested changes are complete.","type":"text"},"role":"user"}]}})"},
    {"unknown prompt", R"({"id":15,"method":"prompts/get","params":{}})",
     R"({"error":{"code":-32602,"message":"Unknown prompt"},"id":15,"jsonrpc":"2.0"})"},
    {"resource templates", R"({"id":16,"method":"resources/templates/list"})",
     R"({"error":{"code":-32601,"message":"Method not found: resources/templates/list"},"id":16,"jsonrpc":"2.0"})"},
    {"logging level", R"({"id":17,"method":"logging/setLevel"})",
     R"({"error":{"code":-32601,"message":"Method not found: logging/setLevel"},"id":17,"jsonrpc":"2.0"})"},
};

// Tool results carry the editor's answer twice: as text, pretty-printed with two-space indents,
// and as structuredContent. isError is true unless the answer has ok set to true. A resource whose
// file is missing reads as empty text, not as an error. Prompt arguments are ignored.
TEST_F(DispatcherTest, AnswersEachMessageWhole) {
    for (const Case& c : kCases) {
        EXPECT_EQ(dispatch(c.message), c.answer) << c.name;
    }
}

TEST_F(DispatcherTest, ToolsListKeysAreSortedAndCatalogueIsComplete) {
    // The cursor is accepted and ignored; the whole list comes back in one page.
    const std::string answer = dispatch(R"({"id":1,"method":"tools/list","params":{"cursor":"x"}})");
    EXPECT_EQ(answer.rfind(R"({"id":1,"jsonrpc":"2.0","result":{"cacheScope":"private","tools":[)", 0), 0u);
    // Sixteen characters is exactly the closing text `],"ttlMs":1000}}`, so the tools array is the
    // last member before the cache fields.
    EXPECT_EQ(answer.substr(answer.size() - 16), R"(],"ttlMs":1000}})");
    // Eleven tools is the number of tool names that map to an editor operation in the catalogue
    // test.
    EXPECT_EQ(json::parse(answer)["result"]["tools"].size(), 11u);
}

TEST_F(DispatcherTest, ToolArgumentsReachTheEditorUnchanged) {
    dispatch(R"({"id":1,"method":"tools/call","params":{"name":"world.set","arguments":{"time_of_day":99,"x":[1,"a"]}}})");
    // Explicit null arguments stay null on the way to the editor. The editor.status call without
    // arguments, by contrast, reached it with {} as args.
    dispatch(R"({"id":2,"method":"tools/call","params":{"name":"scene.create_entity","arguments":null}})");
    // The fake editor records requests in the order they arrived, so index 0 is the world.set
    // call.
    std::vector<json> requests = editor_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["op"], "set_world");
    EXPECT_EQ(requests[0]["args"], json::parse(R"({"time_of_day":99,"x":[1,"a"]})"));
    EXPECT_EQ(requests[1]["op"], "create_entity");
    EXPECT_TRUE(requests[1]["args"].is_null());
}

TEST_F(DispatcherTest, MalformedMembersThrowToTheTransport) {
    // A member of the wrong JSON type throws json::exception instead of giving a JSON-RPC error.
    // So does an editor reply that is not an object, or one whose ok is not a boolean. The HTTP
    // layer turns these exceptions into a 400 answer that keeps the id.
    const char* messages[] = {
        R"({"id":1,"method":5})",
        R"({"id":1,"method":null})",
        R"({"id":1,"method":"tools/call","params":5})",
        R"({"id":1,"method":"tools/call","params":null})",
        R"({"id":1,"method":"tools/call","params":{"name":5}})",
        R"({"id":1,"method":"resources/read","params":{"uri":5}})",
        R"({"id":1,"method":"prompts/get","params":[]})",
        R"({"id":1,"method":"tools/call","params":{"name":"scene.save","arguments":{"reply":5}}})",
        R"({"id":1,"method":"tools/call","params":{"name":"scene.save","arguments":{"reply":{"ok":"yes"}}}})",
    };
    for (const char* message : messages) {
        EXPECT_THROW(dispatchJsonRpc(root_.path(), json::parse(message)), json::exception) << message;
    }
}

TEST_F(DispatcherTest, ResourceTextThatIsNotUtf8IsWrittenWithReplacements) {
    // The file is read as raw bytes, and the invalid byte is replaced only when the answer is
    // written.
    test::writeFile(root_ / "docs/en/AI_DEVELOPMENT.md", "a\xff" "b");
    std::optional<json> answer = dispatchJsonRpc(
        root_.path(), json::parse(R"({"id":1,"method":"resources/read","params":{"uri":"halvek://docs/ai-development"}})"));
    ASSERT_TRUE(answer);
    const std::string written = writeJsonCompact(*answer);
    EXPECT_NE(written.find("\"text\":\"a\xEF\xBF\xBD" "b\""), std::string::npos) << written;
}

TEST_F(DispatcherTest, ResourceThatIsAFolderReadsAsEmpty) {
    // A folder at the guide's path reads as empty text rather than throwing.
    std::filesystem::create_directories(root_ / "docs/en/AI_DEVELOPMENT.md");
    EXPECT_EQ(readResourceFile(root_ / "docs/en/AI_DEVELOPMENT.md"), "");
}

// requestIdOf looks inside objects only; an array's first element is not consulted, and a missing
// id gives null.
TEST(RequestIdOf, ReadsTheIdOfObjectsOnly) {
    EXPECT_EQ(requestIdOf(json::parse(R"({"id":"x"})")), "x");
    EXPECT_TRUE(requestIdOf(json::parse(R"({"method":"ping"})")).is_null());
    EXPECT_TRUE(requestIdOf(json::parse(R"([{"id":1}])")).is_null());
    EXPECT_TRUE(requestIdOf(json(7)).is_null());
}

} // namespace
} // namespace halvek::mcp
