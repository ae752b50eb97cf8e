// The HTTP transport in process: request collection, header lookup, the
// answer to each kind of request, and the per-connection receive limit.
#include "mcp/McpHttpServer.h"

#include "tests/mcp/FakeEditor.h"
#include "tests/mcp/LoopbackClient.h"
#include "tests/platform/net/OtherUser.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace halvek::mcp {
namespace {

using namespace std::chrono_literals;

TEST(HttpRequestBuffer, FindsAHeadSplitAcrossChunks) {
    // The announced length is 4, so "extra" must never reach body().
    const std::string request = "POST /mcp HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody+extra";
    // Every split point, the terminator's four bytes included.
    for (std::size_t cut = 1; cut < request.size(); ++cut) {
        HttpRequestBuffer buffer;
        // append returns true once the head and the announced body have arrived, which can happen
        // at the first piece when the cut falls after "body".
        bool stopped = buffer.append(std::string_view(request).substr(0, cut));
        if (!stopped) {
            stopped = buffer.append(std::string_view(request).substr(cut));
        }
        EXPECT_TRUE(stopped) << cut;
        ASSERT_TRUE(buffer.headEnd()) << cut;
        // headEnd is the offset where "\r\n\r\n" begins, not the offset just after it.
        EXPECT_EQ(*buffer.headEnd(), request.find("\r\n\r\n")) << cut;
        EXPECT_EQ(buffer.body(), "body") << cut;
    }
}

TEST(HttpRequestBuffer, ReadsContentLength) {
    struct Case {
        const char* value;
        bool stopsAtHead;
        std::uint64_t length;
        const char* error;
    };
    // The length is read the way std::stoull reads it: leading spaces, a plus sign and trailing
    // letters are accepted. The buffer stops at the head when the length is 0, or when it cannot
    // be read, because there is then no body to wait for. Any other length leaves it waiting for
    // the body.
    const Case cases[] = {
        {"0", true, 0, nullptr},
        {"  7", false, 7, nullptr},
        {"+3", false, 3, nullptr},
        {"12abc", false, 12, nullptr},
        // "-1" reads as the largest value: the sum saturates instead of wrapping.
        {"-1", false, UINT64_MAX, nullptr},
        {"18446744073709551615", false, UINT64_MAX, nullptr},
        {"18446744073709551616", true, 0, "stoull argument out of range"},
        {"abc", true, 0, "invalid stoull argument"},
    };
    for (const Case& c : cases) {
        HttpRequestBuffer buffer;
        // Only the head is sent, so stopping here depends on the length alone.
        const bool stopped = buffer.append(std::string("POST /mcp HTTP/1.1\r\nContent-Length: ") + c.value + "\r\n\r\n");
        EXPECT_EQ(stopped, c.stopsAtHead) << c.value;
        if (c.error) {
            ASSERT_TRUE(buffer.lengthError()) << c.value;
            EXPECT_EQ(*buffer.lengthError(), c.error);
        } else {
            EXPECT_FALSE(buffer.lengthError()) << c.value;
            EXPECT_EQ(buffer.bodyLength(), c.length) << c.value;
        }
    }
}

// The input never contains a head terminator, so only the cap can stop the buffer.
TEST(HttpRequestBuffer, StopsAtTheCap) {
    HttpRequestBuffer buffer;
    const std::string chunk(kHttpChunkSize, 'x');
    std::size_t appended = 0;
    while (!buffer.append(chunk)) {
        appended += chunk.size();
        // The buffer must stop within one chunk past the cap.
        ASSERT_LT(appended, kHttpBufferCap + chunk.size());
    }
    // The cap is reached in whole chunks, so the buffer may hold a little more than the cap, but
    // never less once it stops.
    EXPECT_GE(buffer.bytes().size(), kHttpBufferCap);
    EXPECT_FALSE(buffer.headEnd());
}

TEST(FindHttpHeader, MatchesNamesWithoutCase) {
    const std::string head = "POST /mcp HTTP/1.1\r\nHost: a\r\nCONTENT-length: \t 12 \r\nX-Space : no\r\nEmpty:\r\nhost: second";
    // Names match without regard to case, and the first match wins, so "host" gives "a". Leading
    // spaces and tabs are trimmed from a value but trailing ones are kept, as in "12 ". A space
    // before the colon keeps "X-Space" from matching, and the request line is never read as a
    // header.
    const std::pair<const char*, const char*> cases[] = {
        {"content-length", "12 "}, {"Content-Length", "12 "}, {"host", "a"},   {"x-space", ""},
        {"empty", ""},             {"missing", ""},           {"POST /mcp HTTP/1.1\r\nHost", ""},
    };
    for (const auto& [name, value] : cases) {
        EXPECT_EQ(findHttpHeader(head, name), value) << name;
    }
    // findHttpHeaderLine tells a header with an empty value apart from a header that is absent,
    // which findHttpHeader cannot.
    EXPECT_TRUE(findHttpHeaderLine(head, "empty"));
    EXPECT_FALSE(findHttpHeaderLine(head, "missing"));
}

// 38 is the byte length of the JSON body.
const std::string kHealth =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 38\r\nConnection: close\r\n\r\n"
    R"({"status":"ok","service":"halvek-mcp"})";
// 25 is the byte length of the plain-text body.
const std::string kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 25\r\nConnection: close\r\n\r\nMCP endpoint is POST /mcp";
const std::string kAccepted = "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// The port the requests below came in on.
constexpr std::uint16_t kPort = 8765;
// GET /mcp is refused with 405, and the Allow header names POST.
const std::string kNotAllowed =
    "HTTP/1.1 405 Method Not Allowed\r\nAllow: POST\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Only JSON-RPC answers carry the MCP-Protocol-Version header; health and refusal answers do not.
std::string rpcAnswer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nMCP-Protocol-Version: 2026-07-28\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string jsonAnswer(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string badRequest(const std::string& body) { return jsonAnswer("400 Bad Request", body); }

// Refusals are JSON-RPC errors with code -32600 and a null id, because no message was read.
std::string refused(const std::string& status, const std::string& message) {
    return jsonAnswer(status, R"({"error":{"code":-32600,"message":")" + message + R"("},"id":null,"jsonrpc":"2.0"})");
}

const std::string kForeignHost = refused("403 Forbidden", "Host is not this server's loopback address");
const std::string kForeignOrigin = refused("403 Forbidden", "Origin is not this server's own");
const std::string kNotJson = refused("415 Unsupported Media Type", "POST /mcp takes Content-Type: application/json");

TEST(HttpAnswer, AnswersEachKindOfRequest) {
    test::TempDir root;
    const std::string ping = R"({"id":1,"method":"ping"})";
    const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":{}})";
    struct Case {
        const char* name;
        std::string request;
        std::string answer;
    };
    // Health is answered even from an unfinished head, while an unfinished POST head gets 404. The
    // method and the path are matched exactly and by case, and a query string stops the match.
    // Notifications are dropped from a batch, and a batch left empty gets 202. Without
    // Content-Length the body is empty, which fails to parse. A length that cannot be read gives
    // 400 on any route. Failures keep the id of the message that failed. Host and Origin are
    // checked before routing, and the Content-Type check applies to POST /mcp.
    const Case cases[] = {
        {"health", "GET /health HTTP/1.1\r\n\r\n", kHealth},
        {"health with headers", "GET /health HTTP/1.1\r\nHost: localhost:8765\r\nAccept: */*\r\n\r\n", kHealth},
        {"health head unfinished", "GET /health HTTP/1.1\r\nHost: 127.0.0.1", kHealth},
        {"health query", "GET /health?x=1 HTTP/1.1\r\n\r\n", kNotFound},
        {"event stream", "GET /mcp HTTP/1.1\r\nAccept: text/event-stream\r\n\r\n", kNotAllowed},
        {"trailing slash", "POST /mcp/ HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", kNotFound},
        {"lower-case method", "post /mcp HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", kNotFound},
        {"post head unfinished", "POST /mcp HTTP/1.1\r\nContent-Length: 2", kNotFound},
        {"ping", test::mcpPost(ping), rpcAnswer(pong)},
        {"header case", "POST /mcp HTTP/1.1\r\ncOnTeNt-TyPe: application/json\r\ncOnTeNt-LeNgTh: 24\r\n\r\n" + ping, rpcAnswer(pong)},
        {"body beyond length", "POST /mcp HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 24\r\n\r\n" + ping + "garbage", rpcAnswer(pong)},
        {"batch", test::mcpPost(R"([{"id":1,"method":"ping"},{"method":"notifications/initialized"},{"id":2,"method":"ping"}])"),
         rpcAnswer(R"([{"id":1,"jsonrpc":"2.0","result":{}},{"id":2,"jsonrpc":"2.0","result":{}}])")},
        {"notification", test::mcpPost(R"({"method":"notifications/initialized"})"), kAccepted},
        {"empty batch", test::mcpPost("[]"), kAccepted},
        {"no length", "POST /mcp HTTP/1.1\r\nContent-Type: application/json\r\n\r\n" + ping,
         badRequest(R"({"error":{"code":-32700,"message":"[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},"id":null,"jsonrpc":"2.0"})")},
        {"unreadable length", "POST /mcp HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
         badRequest(R"({"error":{"code":-32700,"message":"invalid stoull argument"},"id":null,"jsonrpc":"2.0"})")},
        {"unreadable length on other route", "GET /nothing HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
         badRequest(R"({"error":{"code":-32700,"message":"stoull argument out of range"},"id":null,"jsonrpc":"2.0"})")},
        {"number out of range", test::mcpPost(R"({"id":1e400,"method":"ping"})"),
         badRequest(R"({"error":{"code":-32700,"message":"[json.exception.out_of_range.406] number overflow parsing '1e400'"},"id":null,"jsonrpc":"2.0"})")},
        {"failure keeps the id", test::mcpPost(R"({"id":"r7","method":"tools/call","params":5})"),
         badRequest(R"({"error":{"code":-32700,"message":"[json.exception.type_error.306] cannot use value() with number"},"id":"r7","jsonrpc":"2.0"})")},
        {"batch failure keeps the failing id", test::mcpPost(R"([{"id":1,"method":"ping"},{"id":2,"method":7}])"),
         badRequest(R"({"error":{"code":-32700,"message":"[json.exception.type_error.302] type must be string, but is number"},"id":2,"jsonrpc":"2.0"})")},
        {"foreign origin on health", "GET /health HTTP/1.1\r\nOrigin: http://localhost:9999\r\n\r\n", kForeignOrigin},
        {"rebound host", "POST /mcp HTTP/1.1\r\nHost: attacker.example:8765\r\nContent-Type: application/json\r\nContent-Length: 24\r\n\r\n" + ping, kForeignHost},
        {"rebound host on health", "GET /health HTTP/1.1\r\nHost: attacker.example\r\n\r\n", kForeignHost},
        {"loopback v6 host", "POST /mcp HTTP/1.1\r\nHost: [::1]:8765\r\nContent-Type: application/json\r\nContent-Length: 24\r\n\r\n" + ping, rpcAnswer(pong)},
        {"not json", "POST /mcp HTTP/1.1\r\nContent-Length: 24\r\n\r\n" + ping, kNotJson},
    };
    for (const Case& c : cases) {
        HttpRequestBuffer buffer;
        // The result of append is ignored: the answer is built from whatever has been collected,
        // whether or not the head is finished.
        buffer.append(c.request);
        EXPECT_EQ(answerHttpRequest(buffer, root.path(), kPort), c.answer) << c.name;
    }
}

// A request with an Origin is served only from the server's own origin: any
// other page a browser shows (another port of the same host included) could
// otherwise drive the editor.
TEST(HttpAnswer, ServesOnlyTheServersOwnOrigin) {
    test::TempDir root;
    const std::string ping = R"({"id":1,"method":"ping"})";
    struct Case {
        const char* origin;
        std::uint16_t port;
        bool served;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8765", 8765, true},
        {"http://localhost:8765", 8765, true},
        {"HTTP://LocalHost:8765", 8765, true},
        {"http://127.0.0.1:8765 ", 8765, true},
        {"http://localhost", 80, true},
        {"http://127.0.0.1:80", 80, true},
        {"http://localhost:9999", 8765, false},
        {"http://127.0.0.1:3000", 8765, false},
        {"http://127.0.0.1", 8765, false},
        {"http://localhost:876", 8765, false},
        {"http://localhost:87650", 8765, false},
        {"http://localhost:08765", 8765, false},
        {"http://localhost:", 8765, false},
        {"https://localhost:8765", 8765, false},
        {"ws://localhost:8765", 8765, false},
        {"http://[::1]:8765", 8765, true},
        {"http://[::1]:3000", 8765, false},
        {"http://[::2]:8765", 8765, false},
        {"http://127.0.0.2:8765", 8765, false},
        {"http://localhost.evil.example:8765", 8765, false},
        {"http://evil.example:8765", 8765, false},
        {"http://127.0.0.1:8765.evil.example", 8765, false},
        {"http://user@127.0.0.1:8765", 8765, false},
        {"http://127.0.0.1:8765/", 8765, false},
        {"null", 8765, false},
        {"", 8765, false},
    };
    for (const Case& c : cases) {
        HttpRequestBuffer buffer;
        // The second argument of mcpPost adds header lines to the request it builds.
        buffer.append(test::mcpPost(ping, "Origin: " + std::string(c.origin) + "\r\n"));
        // The port passed here is the one the Origin's port must equal.
        const std::string answer = answerHttpRequest(buffer, root.path(), c.port);
        EXPECT_EQ(answer, c.served ? rpcAnswer(R"({"id":1,"jsonrpc":"2.0","result":{}})") : kForeignOrigin)
            << c.origin << " on port " << c.port;
    }
}

// Only a POST that says it is JSON is run: a page may send plain text or a
// form without asking the browser first, JSON it may not.
TEST(HttpAnswer, RunsOnlyJsonPosts) {
    test::TempDir root;
    const std::string ping = R"({"id":1,"method":"ping"})";
    // The media type is compared without case, and anything after ';' is ignored. It must be
    // exactly application/json, so longer names that begin with it or contain it are refused, as
    // is a header that is empty or missing.
    const std::pair<const char*, bool> cases[] = {
        {"Content-Type: application/json\r\n", true},
        {"Content-Type: application/json; charset=utf-8\r\n", true},
        {"Content-Type: application/json;charset=UTF-8\r\n", true},
        {"content-type: Application/JSON \r\n", true},
        {"Content-Type:application/json\r\n", true},
        {"", false},
        {"Content-Type:\r\n", false},
        {"Content-Type: text/plain\r\n", false},
        {"Content-Type: text/plain; charset=application/json\r\n", false},
        {"Content-Type: application/x-www-form-urlencoded\r\n", false},
        {"Content-Type: multipart/form-data; boundary=x\r\n", false},
        {"Content-Type: application/jsonx\r\n", false},
        {"Content-Type: application/json-seq\r\n", false},
        {"Content-Type: application/problem+json\r\n", false},
        {"Content-Type: application\r\n", false},
    };
    for (const auto& [header, served] : cases) {
        HttpRequestBuffer buffer;
        // A loopback Host header is fixed here so that only Content-Type decides each case.
        buffer.append("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:8765\r\n" + std::string(header) +
                      "Content-Length: 24\r\n\r\n" + ping);
        EXPECT_EQ(answerHttpRequest(buffer, root.path(), kPort),
                  served ? rpcAnswer(R"({"id":1,"jsonrpc":"2.0","result":{}})") : kNotJson)
            << header;
    }
}

TEST(HttpAnswer, InvalidUtf8InAFailureIsReplaced) {
    test::TempDir root;
    HttpRequestBuffer buffer;
    buffer.append(test::mcpPost("\xff"));
    const std::string answer = answerHttpRequest(buffer, root.path(), kPort);
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
    // The parse error message quotes the byte last read, and that byte is replaced in the written
    // body.
    EXPECT_NE(test::httpBody(answer).find("last read: '\xEF\xBF\xBD'"), std::string::npos) << answer;
}

TEST(HttpAnswer, DeepNestingIsRefused) {
    test::TempDir root;
    HttpRequestBuffer buffer;
    // A hundred thousand brackets are refused by the nesting check. The error carries a null id
    // because no message was read.
    buffer.append(test::mcpPost(std::string(100000, '[')));
    EXPECT_EQ(test::httpBody(answerHttpRequest(buffer, root.path(), kPort)),
              R"({"error":{"code":-32700,"message":"JSON nesting too deep"},"id":null,"jsonrpc":"2.0"})");
}

// A batch of n "tools/list" requests, ids 1..n.
std::string toolsListBatch(int n) {
    std::string body = "[";
    for (int i = 1; i <= n; ++i) {
        if (i > 1) body += ',';
        body += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"tools/list"})";
    }
    return body + "]";
}

// A batch whose answer would pass the bound gets one internal error; one that
// fits exactly is answered in full.
TEST(HttpAnswer, BatchAnswerIsBounded) {
    test::TempDir root;
    HttpRequestBuffer one;
    one.append(test::mcpPost(toolsListBatch(1)));
    // The answer to a one-element batch is "[" + S + "]", so dropping the two brackets leaves S,
    // the size of one answer.
    const std::size_t single = test::httpBody(answerHttpRequest(one, root.path(), kPort)).size() - 2; // without [ ]
    // Three answers need 3 * S, plus 2 bytes for the brackets and 2 for the commas: with S = 1000
    // the total is 3004.
    const std::size_t fitsThree = 2 + 3 * single + 2;                                         // brackets, commas

    struct Case {
        const char* name;
        int elements;
        std::size_t cap;
        bool answered;
    };
    const Case cases[] = {
        {"fits exactly", 3, fitsThree, true},
        {"one byte short", 3, fitsThree - 1, false},
        {"far beyond", 1000, fitsThree, false},
        {"default bound", 100, kMaxMcpAnswerBytes, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequestBuffer buffer;
        buffer.append(test::mcpPost(toolsListBatch(c.elements)));
        // The fourth argument bounds the body of a batch answer; without it kMaxMcpAnswerBytes
        // applies.
        const std::string answer = answerHttpRequest(buffer, root.path(), kPort, c.cap);
        if (c.answered) {
            EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
            EXPECT_LE(test::httpBody(answer).size(), c.cap);
            // Finding the last id shows that every element was answered, not only a leading part.
            EXPECT_NE(test::httpBody(answer).find(R"("id":)" + std::to_string(c.elements) + ","), std::string::npos);
        } else {
            // The bound in the message is the cap that was passed, so each case expects its own
            // number.
            EXPECT_EQ(answer, rpcAnswer(R"({"error":{"code":-32603,"message":"MCP answer too large: the batch's answer would be larger than )" +
                                        std::to_string(c.cap) + R"( bytes"},"id":null,"jsonrpc":"2.0"})"));
        }
    }
}

// A client that posts a batch with a large answer and never reads it is
// dropped after the send limit, and the next client is served.
TEST(HttpConnection, PeerThatDoesNotReadIsDroppedAfterTheSendLimit) {
    test::TempDir root;
    net::TcpListener listener;
    // Port 0 lets the system choose a free port, which listener.port() then reports.
    ASSERT_EQ(listener.listenLoopback(0, 4), net::TcpListener::ListenStatus::Ok);
    HttpServerLimits limits;
    // This bounds the time spent writing one answer to a client.
    limits.sendLimit = 300ms;
    std::thread server([&] {
        // The server takes exactly two connections, one after the other, so join() returns once
        // both have been served.
        for (int i = 0; i < 2; ++i) {
            net::TcpConnection connection = listener.accept();
            serveHttpConnection(connection, root.path(), limits);
        }
    });
    // About 12 MB of answer: more than the loopback socket buffers hold.
    test::LoopbackClient stuck(listener.port());
    stuck.send(test::mcpPost(toolsListBatch(3600)));
    test::LoopbackClient next(listener.port());
    next.send("GET /health HTTP/1.1\r\n\r\n");
    // The server serves connections one at a time, so this answer arrives only after the stuck
    // client has been given up.
    EXPECT_EQ(next.receiveAll(60s), kHealth);
    // The stuck client finds its connection closed after part of the answer.
    const std::string partial = stuck.receiveAll(60s);
    ASSERT_EQ(partial.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    const std::size_t length = partial.find("Content-Length: ");
    ASSERT_NE(length, std::string::npos);
    // The body received is shorter than its announced Content-Length, so the answer was cut off,
    // not finished.
    EXPECT_LT(test::httpBody(partial).size(), std::stoull(partial.substr(length + 16)));
    stuck.close();
    server.join();
}

TEST(HttpConnection, SilentPeerIsDroppedAfterTheReceiveLimit) {
    test::TempDir root;
    net::TcpListener listener;
    ASSERT_EQ(listener.listenLoopback(0, 4), net::TcpListener::ListenStatus::Ok);
    const HttpServerLimits limits{300ms, 100ms};
    std::thread server([&] {
        for (int i = 0; i < 2; ++i) {
            net::TcpConnection connection = listener.accept();
            serveHttpConnection(connection, root.path(), limits);
        }
    });
    test::LoopbackClient idle(listener.port());
    // The head announces 100 bytes but only five follow, so the server waits for the rest until
    // its limit drops the connection.
    idle.send("POST /mcp HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"id\"");
    // Closed without an answer, by the server: well before the client
    // would give up, however slow the machine.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(idle.receiveAll(600s), "");
    // The bound is far above the limits set here, so only a server that never drops the connection
    // fails it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 300s);
    // The listener still serves after the drop, and this second connection is also the one that
    // lets the server thread end.
    EXPECT_EQ(test::httpExchange(listener.port(), "GET /health HTTP/1.1\r\n\r\n"), kHealth);
    server.join();
}

// Refusals are logged at the 1st, 2nd, 4th, 8th, ... one only: another user
// connecting in a loop cannot flood the log.
TEST(HttpConnection, RefusalsAreLoggedAtPowersOfTwo) {
    std::ostringstream log;
    RefusalLog refusals{log};
    // refused counts every refusal, while the log gets a line only at powers of two.
    for (int i = 0; i < 1000; ++i) refusals.refuse("why");
    EXPECT_EQ(refusals.refused, 1000u);
    std::string expected = "[Halvek MCP] Connection refused: why\n";
    // From 1 to 1000 the powers of two are 1, 2, 4, ... 512, so ten lines are written. Every line
    // after the first carries the count.
    for (int n = 2; n <= 512; n *= 2) {
        expected += "[Halvek MCP] Connection refused: why (" + std::to_string(n) + " refused so far)\n";
    }
    EXPECT_EQ(log.str(), expected);
}

// Another user's process is turned away before a byte of it is read: a
// silent connection is closed at once instead of holding the server until
// the receive limit, and a request is never run. This user's connections are
// served as always.
TEST(HttpConnection, AnotherUsersConnectionIsClosedUnread) {
    if (!test::canActAsOtherUser()) GTEST_SKIP() << "switching to a second user needs root";
    test::TempDir root;
    // This editor has no reply function, so it echoes each request; the status answer below shows
    // its op.
    test::FakeEditor editor(root.path());
    net::TcpListener listener;
    ASSERT_EQ(listener.listenLoopback(0, 4), net::TcpListener::ListenStatus::Ok);
    const std::uint16_t port = listener.port();
    std::ostringstream log;
    RefusalLog refusals{log};
    std::thread server([&] {
        // The thread takes three connections: two from the other user and one from this user.
        for (int i = 0; i < 3; ++i) {
            acceptAndServeHttp(listener, root.path(), HttpServerLimits{}, refusals);
        }
    });
    // Both connections are made whatever happens, so that the server always
    // sees exactly three.
    const int outcome = test::runAsOtherUser(test::kNobodyId, [port] {
        int failures = 0;
        {
            test::LoopbackClient silent(port);
            const auto start = std::chrono::steady_clock::now();
            // Any bytes received mean the refused connection was answered.
            if (!silent.receiveAll(3s).empty()) failures |= 1;
            // The server closing the connection ends receiveAll well before its 3 s wait, while a
            // connection held open would use up the whole wait.
            if (std::chrono::steady_clock::now() - start > 2s) failures |= 2; // held open, not closed
        }
        test::LoopbackClient asking(port);
        asking.send(test::mcpPost(R"({"id":1,"method":"tools/call","params":{"name":"scene.create_entity","arguments":{"name":"Planted"}}})"));
        // No answer means the tool call was not run; the editor's request count below confirms it.
        if (!asking.receiveAll(5s).empty()) failures |= 4;
        return failures;
    });
    EXPECT_EQ(outcome, 0) << "1 silent one answered, 2 silent one held open, 4 request answered";
    const std::string answer = test::httpExchange(
        port, test::mcpPost(R"({"id":2,"method":"tools/call","params":{"name":"editor.status"}})"));
    EXPECT_EQ(json::parse(test::httpBody(answer))["result"]["structuredContent"]["op"], "status") << answer;
    server.join();
    // Only this user's status call reached the editor; the create_entity call from the other user
    // did not.
    ASSERT_EQ(editor.requests().size(), 1u);
    EXPECT_EQ(editor.requests()[0]["op"], "status");
    const std::string refusal = "[Halvek MCP] Connection refused: its socket belongs to user id 65534, not to this user";
    // Both refusals are logged, because 1 and 2 are both powers of two, and the second carries its
    // count.
    EXPECT_EQ(log.str(), refusal + "\n" + refusal + " (2 refused so far)\n");
}

// A connection whose peer socket was closed before the server looked has no
// user the kernel can tell; its request, sent whole before the close, must
// not reach the editor either way. Acted as a second user where the test
// may switch users, as this user otherwise.
TEST(HttpConnection, ConnectionWhoseUserCannotBeToldIsClosedUnread) {
    test::TempDir root;
    test::FakeEditor editor(root.path());
    net::TcpListener listener;
    ASSERT_EQ(listener.listenLoopback(0, 4), net::TcpListener::ListenStatus::Ok);
    const std::uint16_t port = listener.port();
    // The client sends its whole request and leaves scope, which hangs up before the server
    // accepts.
    const auto sendAndHangUp = [port] {
        test::LoopbackClient client(port);
        client.send(test::mcpPost(R"({"id":1,"method":"tools/call","params":{"name":"scene.create_entity","arguments":{"name":"Planted"}}})"));
        // A failed connection returns 1, so a client that never connected cannot pass for a
        // refused one.
        return client.connected() ? 0 : 1;
    };
    // Connecting before acceptAndServeHttp runs works because the listen backlog holds the
    // connection until it is accepted.
    const int outcome =
        test::canActAsOtherUser() ? test::runAsOtherUser(test::kNobodyId, sendAndHangUp) : sendAndHangUp();
    ASSERT_EQ(outcome, 0);
    std::ostringstream log;
    RefusalLog refusals{log};
    // A single connection is accepted here, on the test's own thread.
    acceptAndServeHttp(listener, root.path(), HttpServerLimits{}, refusals);
    EXPECT_TRUE(editor.requests().empty());
    // The reason differs from the other-user refusal: here no socket owner could be found, so no
    // user id is named.
    EXPECT_EQ(log.str(), "[Halvek MCP] Connection refused: the user of its socket cannot be told\n");
}

} // namespace
} // namespace halvek::mcp
