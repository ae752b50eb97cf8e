// The HTTP transport in process: request collection, header lookup, the
// answer to each kind of request, and the per-connection receive limit.
#include "mcp/McpHttpServer.h"

#include "tests/mcp/LoopbackClient.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <thread>

namespace halvek::mcp {
namespace {

using namespace std::chrono_literals;

TEST(HttpRequestBuffer, FindsAHeadSplitAcrossChunks) {
    const std::string request = "POST /mcp HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody+extra";
    // Every split point, the terminator's four bytes included.
    for (std::size_t cut = 1; cut < request.size(); ++cut) {
        HttpRequestBuffer buffer;
        bool stopped = buffer.append(std::string_view(request).substr(0, cut));
        if (!stopped) {
            stopped = buffer.append(std::string_view(request).substr(cut));
        }
        EXPECT_TRUE(stopped) << cut;
        ASSERT_TRUE(buffer.headEnd()) << cut;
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

TEST(HttpRequestBuffer, StopsAtTheCap) {
    HttpRequestBuffer buffer;
    const std::string chunk(kHttpChunkSize, 'x');
    std::size_t appended = 0;
    while (!buffer.append(chunk)) {
        appended += chunk.size();
        ASSERT_LT(appended, kHttpBufferCap + chunk.size());
    }
    EXPECT_GE(buffer.bytes().size(), kHttpBufferCap);
    EXPECT_FALSE(buffer.headEnd());
}

TEST(FindHttpHeader, MatchesNamesWithoutCase) {
    const std::string head = "POST /mcp HTTP/1.1\r\nHost: a\r\nCONTENT-length: \t 12 \r\nX-Space : no\r\nEmpty:\r\nhost: second";
    const std::pair<const char*, const char*> cases[] = {
        {"content-length", "12 "}, {"Content-Length", "12 "}, {"host", "a"},   {"x-space", ""},
        {"empty", ""},             {"missing", ""},           {"POST /mcp HTTP/1.1\r\nHost", ""},
    };
    for (const auto& [name, value] : cases) {
        EXPECT_EQ(findHttpHeader(head, name), value) << name;
    }
    EXPECT_TRUE(findHttpHeaderLine(head, "empty"));
    EXPECT_FALSE(findHttpHeaderLine(head, "missing"));
}

const std::string kHealth =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 38\r\nConnection: close\r\n\r\n"
    R"({"status":"ok","service":"halvek-mcp"})";
const std::string kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 25\r\nConnection: close\r\n\r\nMCP endpoint is POST /mcp";
const std::string kAccepted = "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string kForbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 9\r\nConnection: close\r\n\r\nForbidden";
const std::string kNotAllowed =
    "HTTP/1.1 405 Method Not Allowed\r\nAllow: POST\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::string rpcAnswer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nMCP-Protocol-Version: 2026-07-28\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string badRequest(const std::string& body) {
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST(HttpAnswer, AnswersEachKindOfRequest) {
    test::TempDir root;
    const std::string ping = R"({"id":1,"method":"ping"})";
    const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":{}})";
    struct Case {
        const char* name;
        std::string request;
        std::string answer;
    };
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
        {"header case", "POST /mcp HTTP/1.1\r\ncOnTeNt-LeNgTh: 24\r\n\r\n" + ping, rpcAnswer(pong)},
        {"body beyond length", "POST /mcp HTTP/1.1\r\nContent-Length: 24\r\n\r\n" + ping + "garbage", rpcAnswer(pong)},
        {"batch", test::mcpPost(R"([{"id":1,"method":"ping"},{"method":"notifications/initialized"},{"id":2,"method":"ping"}])"),
         rpcAnswer(R"([{"id":1,"jsonrpc":"2.0","result":{}},{"id":2,"jsonrpc":"2.0","result":{}}])")},
        {"notification", test::mcpPost(R"({"method":"notifications/initialized"})"), kAccepted},
        {"empty batch", test::mcpPost("[]"), kAccepted},
        {"no length", "POST /mcp HTTP/1.1\r\n\r\n" + ping,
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
        {"foreign origin", test::mcpPost(ping, "Origin: https://evil.example\r\n"), kForbidden},
        {"null origin", test::mcpPost(ping, "Origin: null\r\n"), kForbidden},
        {"origin lookalike", test::mcpPost(ping, "Origin: http://localhost.evil.example\r\n"), kForbidden},
        {"rebound host", "POST /mcp HTTP/1.1\r\nHost: attacker.example:8765\r\nContent-Length: 24\r\n\r\n" + ping, kForbidden},
        {"rebound host on health", "GET /health HTTP/1.1\r\nHost: attacker.example\r\n\r\n", kForbidden},
        {"loopback origin", test::mcpPost(ping, "Origin: http://localhost:6274\r\n"), rpcAnswer(pong)},
        {"loopback v6 host", "POST /mcp HTTP/1.1\r\nHost: [::1]:8765\r\nOrigin: http://127.0.0.1\r\nContent-Length: 24\r\n\r\n" + ping, rpcAnswer(pong)},
    };
    for (const Case& c : cases) {
        HttpRequestBuffer buffer;
        buffer.append(c.request);
        EXPECT_EQ(answerHttpRequest(buffer, root.path()), c.answer) << c.name;
    }
}

TEST(HttpAnswer, InvalidUtf8InAFailureIsReplaced) {
    test::TempDir root;
    HttpRequestBuffer buffer;
    buffer.append(test::mcpPost("\xff"));
    const std::string answer = answerHttpRequest(buffer, root.path());
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
    EXPECT_NE(test::httpBody(answer).find("last read: '\xEF\xBF\xBD'"), std::string::npos) << answer;
}

TEST(HttpAnswer, DeepNestingIsRefused) {
    test::TempDir root;
    HttpRequestBuffer buffer;
    buffer.append(test::mcpPost(std::string(100000, '[')));
    EXPECT_EQ(test::httpBody(answerHttpRequest(buffer, root.path())),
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

// A batch whose answer would pass the cap gets one failure answer; one that
// fits exactly is answered in full.
TEST(HttpAnswer, BatchAnswerIsCapped) {
    test::TempDir root;
    HttpRequestBuffer one;
    one.append(test::mcpPost(toolsListBatch(1)));
    const std::size_t single = test::httpBody(answerHttpRequest(one, root.path())).size() - 2; // without [ ]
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
        {"default cap", 100, kBatchAnswerCap, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequestBuffer buffer;
        buffer.append(test::mcpPost(toolsListBatch(c.elements)));
        const std::string answer = answerHttpRequest(buffer, root.path(), c.cap);
        if (c.answered) {
            EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
            EXPECT_LE(test::httpBody(answer).size(), c.cap);
            EXPECT_NE(test::httpBody(answer).find(R"("id":)" + std::to_string(c.elements) + ","), std::string::npos);
        } else {
            EXPECT_EQ(answer, badRequest(R"({"error":{"code":-32700,"message":"Batch answer would be larger than )" +
                                         std::to_string(c.cap) + R"( bytes"},"id":null,"jsonrpc":"2.0"})"));
        }
    }
}

// A client that posts a batch with a large answer and never reads it is
// dropped after the send limit, and the next client is served.
TEST(HttpConnection, PeerThatDoesNotReadIsDroppedAfterTheSendLimit) {
    test::TempDir root;
    net::TcpListener listener;
    ASSERT_EQ(listener.listenLoopback(0, 4), net::TcpListener::ListenStatus::Ok);
    HttpServerLimits limits;
    limits.sendLimit = 300ms;
    std::thread server([&] {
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
    EXPECT_EQ(next.receiveAll(60s), kHealth);
    // The stuck client finds its connection closed after part of the answer.
    const std::string partial = stuck.receiveAll(60s);
    ASSERT_EQ(partial.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    const std::size_t length = partial.find("Content-Length: ");
    ASSERT_NE(length, std::string::npos);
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
    idle.send("POST /mcp HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"id\"");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(idle.receiveAll(5s), ""); // closed without an answer
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(test::httpExchange(listener.port(), "GET /health HTTP/1.1\r\n\r\n"), kHealth);
    server.join();
}

} // namespace
} // namespace halvek::mcp
