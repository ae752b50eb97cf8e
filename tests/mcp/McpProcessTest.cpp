// halvek-mcp as a process: options and exit codes, the standard streams, and
// HTTP driven by a raw socket client.
#include "engine/core/McpBridgeFolders.h"
#include "tests/mcp/FakeEditor.h"
#include "tests/mcp/LoopbackClient.h"
#include "tests/platform/net/OtherUser.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace halvek::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

std::string quoted(const fs::path& path) {
    std::string text(1, '\'');
    text.append(path.string()).push_back('\'');
    return text;
}

// Runs halvek-mcp with the given input on standard input.
CommandResult runWithInput(const TempDir& dir, const std::string& args, const std::string& input) {
    // Input goes through a file so the shell can redirect it with `< input.txt`. Standard error
    // lands in stderr.txt in the same folder, and each run overwrites it, so checks read only the
    // latest run's messages.
    writeFile(dir / "input.txt", input);
    // The project root variable is removed from the environment, so a run without `--project` uses
    // the current folder `dir` as its project, as the `project=` part of the ready line confirms.
    return runCommand("cd " + quoted(dir.path()) + " && env -u HALVEK_PROJECT_ROOT " + quoted(mcpProgram()) + " " +
                      args + " < input.txt 2> stderr.txt");
}

// Each input line gets at most one output line. An empty line, an empty batch and a lone
// notification print nothing. A line of blanks gets a parse error with id null. A batch answers
// only its requests, in order. A batch element whose method is a number turns the whole line into
// a single error carrying that element's id 9 instead of an array. The final line has no line end
// and is still answered.
TEST(McpProcess, StdioAnswersLineByLine) {
    TempDir dir;
    const std::string input = std::string("{\"id\":1,\"method\":\"ping\"}\n") +
                              "\n" +                                      // empty: skipped
                              "   \n" +                                   // blanks: parse error
                              "[]\n" +                                    // empty batch: nothing
                              "{\"method\":\"notifications/initialized\"}\n" +
                              "[{\"id\":1,\"method\":\"ping\"},{\"method\":\"notifications/x\"},{\"id\":2,\"method\":\"ping\"}]\n" +
                              "[{\"id\":1,\"method\":\"ping\"},{\"id\":9,\"method\":5}]\n" +
                              "\xff\n" +
                              "{\"id\":\"last\",\"method\":\"ping\"}"; // no line end
    CommandResult result = runWithInput(dir, "", input);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output,
              "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
              "{\"error\":{\"code\":-32700,\"message\":\"[json.exception.parse_error.101] parse error at line 1, column 4: "
              "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
              "[{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}},{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}]\n"
              "{\"error\":{\"code\":-32700,\"message\":\"[json.exception.type_error.302] type must be string, but is number\"},\"id\":9,\"jsonrpc\":\"2.0\"}\n"
              "{\"error\":{\"code\":-32700,\"message\":\"[json.exception.parse_error.101] parse error at line 1, column 1: "
              "syntax error while parsing value - invalid literal; last read: '\xEF\xBF\xBD'\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
              "{\"id\":\"last\",\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    // Standard error holds only the ready line naming the project root, so standard output carries
    // nothing but JSON-RPC answers.
    EXPECT_EQ(readFile(dir / "stderr.txt"), "[Halvek MCP] stdio ready | project=" + dir.path().string() + "\n");
    // The bridge folders are created at startup even though no tool call was made.
    EXPECT_TRUE(fs::is_directory(dir / "runtime/mcp/inbox"));
    EXPECT_TRUE(fs::is_directory(dir / "runtime/mcp/outbox"));
}

// A relative `--project` is resolved against the working folder, so `game` lands inside `dir`.
TEST(McpProcess, ProjectOptionAndFatalErrors) {
    TempDir dir;
    CommandResult result = runWithInput(dir, "--project game --stdio", "");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(fs::is_directory(dir / "game/runtime/mcp/outbox"));

    // The `--http` port is parsed with stoi. A non-number and a value too large for int both end
    // with exit code 1 and the exception text after `fatal:`.
    result = runWithInput(dir, "--http nope", "");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(readFile(dir / "stderr.txt"), "[Halvek MCP] fatal: invalid stoi argument\n");

    result = runWithInput(dir, "--http 99999999999", "");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(readFile(dir / "stderr.txt"), "[Halvek MCP] fatal: stoi argument out of range\n");

    // A plain file where the runtime folder belongs makes folder creation fail. Only the message
    // prefix is checked, because the rest comes from the filesystem error.
    writeFile(dir / "blocked/runtime", "a file where the folder should be");
    result = runWithInput(dir, "--project blocked", "");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(readFile(dir / "stderr.txt").rfind("[Halvek MCP] fatal: ", 0), 0u);
}

// The bridge folders halvek-mcp makes are the owner's only whatever the
// umask; loose ones it finds are named and left as they are, and no tool
// call goes through them.
TEST(McpProcess, BridgeFoldersAreOwnerOnly) {
    TempDir dir;
    // With umask 000, new folders would normally be open to everyone. Expecting owner_all on each
    // one shows the program sets the mode itself. Standard input is /dev/null, so the stdio loop
    // ends at once.
    CommandResult result = runCommand("cd " + quoted(dir.path()) + " && umask 000 && env -u HALVEK_PROJECT_ROOT " +
                                      quoted(mcpProgram()) + " --project fresh < /dev/null 2> stderr.txt");
    EXPECT_EQ(result.exitCode, 0);
    for (const char* folder :
         {"fresh/runtime", "fresh/runtime/mcp", "fresh/runtime/mcp/inbox", "fresh/runtime/mcp/outbox"})
        EXPECT_EQ(fs::status(dir / folder).permissions(), fs::perms::owner_all) << folder;

    createMcpBridgeFolders(dir / "shared/runtime/mcp");
    // The test helper makes the folders, then the inbox is reopened to all users. The program
    // therefore meets a loose folder it did not create.
    fs::permissions(dir / "shared/runtime/mcp/inbox", fs::perms::all, fs::perm_options::replace);
    result = runWithInput(dir, "--project shared",
                          R"({"id":1,"method":"tools/call","params":{"name":"editor.status"}})"
                          "\n");
    EXPECT_EQ(result.exitCode, 0);
    // The same problem text must appear both in the log line and in the tool call's answer to the
    // client.
    const std::string problem = (dir / "shared/runtime/mcp/inbox").string() + " is writable by others; chmod 700 it";
    EXPECT_NE(readFile(dir / "stderr.txt").find("[Halvek MCP] editor bridge off: " + problem + "\n"),
              std::string::npos)
        << readFile(dir / "stderr.txt");
    EXPECT_NE(result.output.find("MCP bridge off: " + problem), std::string::npos) << result.output;
    // The program neither changes the loose folder's mode nor drops a request into it.
    EXPECT_EQ(fs::status(dir / "shared/runtime/mcp/inbox").permissions(), fs::perms::all);
    EXPECT_TRUE(fs::is_empty(dir / "shared/runtime/mcp/inbox"));
}

// An answer that another user put in place is never handed to the AI client:
// the tool call fails with the refusal instead.
TEST(McpProcess, AnswerOfAnotherUserIsAnError) {
    TempDir dir;
    const fs::path bridge = dir / "project/runtime/mcp";
    createMcpBridgeFolders(bridge);
    // Plays the editor: it polls the inbox up to 10000 times, 1 ms apart (about ten seconds), for
    // a request file ending in .json. It then plants an answer under the same file name in the
    // outbox and stops.
    std::thread editor([&] {
        for (int i = 0; i < 10000; ++i) {
            for (const auto& entry : fs::directory_iterator(bridge / "inbox")) {
                if (entry.path().extension() != ".json") continue;
                // The answer is written outside the outbox and then renamed in, so it appears
                // there whole. Changing its owner, while leaving the group as is (gid -1), is what
                // the server must detect.
                const fs::path made = dir / "made.json";
                writeFile(made, R"({"ok":true,"planted":true})");
                ASSERT_EQ(::chown(made.c_str(), 4321, static_cast<gid_t>(-1)), 0);
                fs::rename(made, bridge / "outbox" / entry.path().filename());
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    const CommandResult result = runWithInput(dir, "--project project",
                                              R"({"id":1,"method":"tools/call","params":{"name":"editor.status"}})"
                                              "\n");
    // Joined before any check, so the thread's ASSERT and file work are finished when the output
    // is inspected.
    editor.join();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.output.find("MCP answer refused: " + (bridge / "outbox").string() + "/"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find(" is owned by user id 4321, not by this user"), std::string::npos) << result.output;
    // None of the planted answer's content may reach the client.
    EXPECT_EQ(result.output.find("planted"), std::string::npos) << result.output;
}

class HttpProcessTest : public ::testing::Test {
protected:
    // Tries up to five ports, because a port reported free can be taken again before the server
    // binds it. Each attempt replaces `server_` with a fresh process, and only a server that is
    // listening ends the loop.
    void start() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = freeLoopbackPort();
            server_ = std::make_unique<McpServerProcess>(
                std::vector<std::string>{"--project", dir_.path().string(), "--http", std::to_string(port_)},
                dir_ / "stderr.txt");
            if (server_->waitUntilListening(port_)) {
                return;
            }
        }
        // The failure message carries the server's standard error to show why it never listened.
        FAIL() << "server did not start: " << readFile(dir_ / "stderr.txt");
    }

    // Serves as both the project root given with `--project` and the home of stderr.txt.
    TempDir dir_;
    std::uint16_t port_ = 0;
    std::unique_ptr<McpServerProcess> server_;
};

TEST_F(HttpProcessTest, ServesRequestsFromARawClient) {
    start();
    EXPECT_EQ(readFile(dir_ / "stderr.txt"),
              "[Halvek MCP] Streamable HTTP subset ready at http://127.0.0.1:" + std::to_string(port_) + "/mcp\n");

    // A head split across packets, with pauses between them.
    {
        LoopbackClient client(port_);
        const std::string request = mcpPost(R"({"id":1,"method":"ping"})");
        // Sends the request in 7-byte pieces with 2 ms pauses, so the server must gather the head
        // across many reads. A 100-byte request, for example, goes out in 15 pieces.
        for (std::size_t at = 0; at < request.size(); at += 7) {
            client.send(request.substr(at, 7));
            std::this_thread::sleep_for(2ms);
        }
        EXPECT_EQ(httpBody(client.receiveAll()), R"({"id":1,"jsonrpc":"2.0","result":{}})");
    }
    // A body longer than announced: only the announced bytes count, and the
    // answer is not lost to a reset although the rest is never read.
    {
        const std::string body = R"({"id":2,"method":"ping"})";
        // Content-Length is 24, the body's size. The 20004 bytes after it must be ignored, not
        // parsed as a second request.
        const std::string request = "POST /mcp HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\n\r\n" + body + std::string(20000, ' ') + "junk";
        EXPECT_EQ(httpBody(httpExchange(port_, request)), R"({"id":2,"jsonrpc":"2.0","result":{}})");
    }
    // An unreadable Content-Length, then the next connection is still served.
    EXPECT_EQ(httpBody(httpExchange(port_, "POST /mcp HTTP/1.1\r\nContent-Length: abc\r\n\r\n{}")),
              R"({"error":{"code":-32700,"message":"invalid stoull argument"},"id":null,"jsonrpc":"2.0"})");
    // Only POST is accepted on /mcp.
    EXPECT_EQ(httpExchange(port_, "GET /mcp HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0), 0u);
    // A foreign Origin is refused even on the health path, before the path is served.
    EXPECT_EQ(httpExchange(port_, "GET /health HTTP/1.1\r\nOrigin: https://evil.example\r\n\r\n")
                  .rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u);
    // A head that never ends, with the sending side closed: still the health answer.
    {
        // The head has no end, but once the client stops sending, the server still answers the
        // health request it can make out.
        LoopbackClient client(port_);
        client.send("GET /health HTTP/1.1\r\nX-Long: ");
        client.shutdownSending();
        EXPECT_EQ(httpBody(client.receiveAll()), R"({"status":"ok","service":"halvek-mcp"})");
    }
}

TEST_F(HttpProcessTest, ClientThatHangsUpDuringAToolCallDoesNotStopTheServer) {
    // The fake editor echoes each request after a 300 ms delay. That lets the first client leave
    // while its call is still waiting for the editor.
    FakeEditor editor(dir_.path(), FakeEditor::echo, 300ms);
    start();
    {
        LoopbackClient client(port_);
        client.send(mcpPost(R"({"id":1,"method":"tools/call","params":{"name":"scene.save"}})"));
        std::this_thread::sleep_for(50ms);
        // Closing after 50 ms, well inside the editor's 300 ms delay, means the server's answer
        // has nowhere to go.
        client.close(); // gone before the editor answers
    }
    const std::string answer =
        httpBody(httpExchange(port_, mcpPost(R"({"id":2,"method":"tools/call","params":{"name":"editor.status"}})")));
    const json parsed = json::parse(answer);
    EXPECT_EQ(parsed["id"], 2);
    // The echo shows the second call reached the editor as op "status" with empty arguments.
    EXPECT_EQ(parsed["result"]["structuredContent"], json::parse(R"({"args":{},"ok":true,"op":"status"})"));
    // Two requests at the editor show the abandoned call was still delivered, not cancelled.
    EXPECT_EQ(editor.requests().size(), 2u);
}

// A second local user reaches the port but not the editor: the connection is
// closed unread, the refusal is logged, and the owner is served meanwhile.
TEST_F(HttpProcessTest, AnotherUsersConnectionIsRefused) {
    // Switching to a second user needs root, so without it the whole test is skipped.
    if (!canActAsOtherUser()) GTEST_SKIP() << "switching to a second user needs root";
    FakeEditor editor(dir_.path());
    start();
    const std::uint16_t port = port_;
    // The child reports 0 only if it connected and then received no bytes within 5 s. That is a
    // connection closed without an answer.
    const int outcome = runAsOtherUser(kNobodyId, [port] {
        LoopbackClient client(port);
        client.send(mcpPost(R"({"id":1,"method":"tools/call","params":{"name":"scene.save"}})"));
        return client.connected() && client.receiveAll(5s).empty() ? 0 : 1;
    });
    EXPECT_EQ(outcome, 0);
    // After the refusal, the owner's own request on the same port is still answered.
    EXPECT_NE(httpExchange(port_, mcpPost(R"({"id":2,"method":"ping"})")).find(R"("result":{})"), std::string::npos);
    // The refused request never reached the editor's inbox.
    EXPECT_TRUE(editor.requests().empty());
    EXPECT_NE(readFile(dir_ / "stderr.txt")
                  .find("[Halvek MCP] Connection refused: its socket belongs to user id 65534, not to this user"),
              std::string::npos)
        << readFile(dir_ / "stderr.txt");
}

TEST(McpProcess, PortAlreadyTakenEndsWithExitCodeTwo) {
    TempDir dir;
    {
        // A first server holds the port.
        const std::uint16_t port = freeLoopbackPort();
        // Both servers live inside the block, so they are torn down before the temporary folder
        // goes away.
        McpServerProcess first({"--project", dir.path().string(), "--http", std::to_string(port)}, dir / "first.txt");
        ASSERT_TRUE(first.waitUntilListening(port));
        McpServerProcess second({"--project", dir.path().string(), "--http", std::to_string(port)}, dir / "second.txt");
        // Failing to bind gives exit code 2, unlike option and folder errors, which give 1.
        EXPECT_EQ(second.waitForExit(), 2);
        EXPECT_EQ(readFile(dir / "second.txt"), "Cannot bind 127.0.0.1:" + std::to_string(port) + "\n");
    }
}

// Whoever listens on [::1] at the port would answer the clients that try
// IPv6 first for "localhost": the server does not start beside them, and
// names the address taken.
TEST(McpProcess, PortTakenOnTheIpv6LoopbackEndsWithExitCodeTwo) {
    if (!hasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
    TempDir dir;
    // The port is free on the IPv4 loopback. The test then occupies it only on [::1].
    const std::uint16_t port = freeLoopbackPort();
    const int squatter = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A listening socket, not just a bound one, is what a client trying IPv6 first would reach.
    ASSERT_EQ(::listen(squatter, 4), 0);
    McpServerProcess server({"--project", dir.path().string(), "--http", std::to_string(port)}, dir / "stderr.txt");
    EXPECT_EQ(server.waitForExit(), 2);
    // The bind error names the IPv6 address, which tells it apart from an IPv4 clash.
    EXPECT_EQ(readFile(dir / "stderr.txt"), "Cannot bind [::1]:" + std::to_string(port) + "\n");
    ::close(squatter);
}

// The IPv6 loopback is served like the IPv4 one: Host and Origin naming
// [::1] are the server's own, a foreign origin is refused, and another
// user's connection is closed unread there too.
TEST_F(HttpProcessTest, ServesTheIpv6LoopbackWithTheSameChecks) {
    if (!hasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
    FakeEditor editor(dir_.path());
    start();
    // The server's own authority in bracket form. Host and Origin both carrying it must pass the
    // checks.
    const std::string own = "[::1]:" + std::to_string(port_);
    EXPECT_EQ(httpBody(httpExchange(port_,
                                    "GET /health HTTP/1.1\r\nHost: " + own + "\r\nOrigin: http://" + own + "\r\n\r\n",
                                    true)),
              R"({"status":"ok","service":"halvek-mcp"})");
    // Same address but port 1: the Origin counts as foreign, so the port takes part in the
    // comparison.
    EXPECT_EQ(httpExchange(port_, "GET /health HTTP/1.1\r\nOrigin: http://[::1]:1\r\n\r\n", true)
                  .rfind("HTTP/1.1 403 Forbidden\r\n", 0),
              0u);
    // The other-user part runs only with root, without skipping the IPv6 checks above it.
    if (canActAsOtherUser()) {
        const std::uint16_t port = port_;
        const int outcome = runAsOtherUser(kNobodyId, [port] {
            LoopbackClient client(port, true);
            client.send(mcpPost(R"({"id":1,"method":"tools/call","params":{"name":"scene.save"}})"));
            return client.connected() && client.receiveAll(5s).empty() ? 0 : 1;
        });
        EXPECT_EQ(outcome, 0);
        // The owner is still served over the same path after the other user's connection is
        // closed.
        EXPECT_NE(httpExchange(port_, mcpPost(R"({"id":2,"method":"ping"})"), true).find(R"("result":{})"),
                  std::string::npos);
        EXPECT_TRUE(editor.requests().empty());
    }
}

} // namespace
} // namespace halvek::test
