// The chat-completions client: endpoint parsing, JSON string handling, and
// whole exchanges with a fake server that records the request bytes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include "ai/ChatCompletionClient.h"
#include "ai/HttpReplyReader.h"
#include "tests/ai/FakeChatServer.h"

namespace halvek::ai {
namespace {

using test::FakeChatServer;
using test::FakeReply;

// Tests the chat-completions client piece by piece and then whole: parseEndpointUrl,
// escapeJsonString and unescapeJsonString, extractMessageContent, HttpReplyReader fed one byte at
// a time, and httpChatCompletion against a FakeChatServer. The server records the exact request
// bytes and replays a FakeReply, optionally in slices or with the connection kept open, so
// length-delimited, chunked and read-until-close replies, size caps, time-outs and connection
// errors can all be exercised. Failures are checked by their exact runtime_error text, and errorOf
// folds answers and errors into one string for table rows.
TEST(EndpointUrl, Parsing) {
    struct Case {
        std::string url, host, port, path;
    };
    // The host runs up to the last colon before the path, so "a:b:8080" gives host "a:b"; a
    // missing port becomes "80" and a missing path "/". The path only starts at a '/', so "?x"
    // with no slash stays in the port.
    const std::vector<Case> good = {
        {"http://127.0.0.1:17944/v1/chat/completions", "127.0.0.1", "17944", "/v1/chat/completions"},
        {"http://localhost", "localhost", "80", "/"},
        {"http://host:81?x", "host", "81?x", "/"},
        {"http://a:b:8080/p?q=1#f", "a:b", "8080", "/p?q=1#f"},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.url);
        const EndpointUrl url = parseEndpointUrl(c.url);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.path, c.path);
    }
    // The scheme check is case-sensitive and comes first; an empty host, or an empty port after
    // the colon, is an invalid URL.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"HTTP://host/", "AI endpoint must use http://"},  {"https://host/", "AI endpoint must use http://"},
        {"http:/", "AI endpoint must use http://"},        {"http://", "Invalid AI endpoint URL"},
        {"http://host:/x", "Invalid AI endpoint URL"},     {"http://:80/x", "Invalid AI endpoint URL"},
    };
    for (const auto& [url, message] : bad) {
        SCOPED_TRACE(url);
        // Only runtime_error is caught; any other exception type fails the test.
        try {
            parseEndpointUrl(url);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

TEST(JsonText, EscapeAndUnescape) {
    EXPECT_EQ(escapeJsonString(std::string("a\"b\\c/\b\t\n\f\r\x01\x1f\x7f", 14) + "ř"),
              "a\\\"b\\\\c/\\b\\t\\n\\f\\r\\u0001\\u001f\x7fř");
    // Built with length 1, since a C string would end at the NUL.
    EXPECT_EQ(escapeJsonString(std::string("\0", 1)), "\\u0000");

    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"(a\"b\\c\/d\b\f\n\r\t)", "a\"b\\c/d\b\f\n\r\t"},
        {R"(\u00e9\u0161\u20AC)", "é" "š" "€"},
        {R"(\ud83d\ude00!)", "\xF0\x9F\x98\x80!"},
        {R"(\ud800x)", "\xEF\xBF\xBDx"},
        {R"(\ude00\ud83d)", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {R"(\u12G4z)", R"(\u12G4z)"},
        {R"(\u12)", "12"},
        {R"(\u1\\)", R"(1\\)"},
        {R"(\q)", "q"},
        {"end\\", "end"},
        {"ř raw", "ř raw"},
    };
    for (const auto& [raw, decoded] : cases) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(unescapeJsonString(raw), decoded);
    }
}

TEST(JsonText, MessageContent) {
    // Matching is on text, not JSON structure: the last "content" with a string value wins
    // wherever it sits, and a later null is passed over.
    EXPECT_EQ(extractMessageContent(R"({"message":{"content":"A\"h\"oj"},"x":{"content":null}})"), "A\"h\"oj");
    EXPECT_EQ(extractMessageContent(R"({"content" : "first","content":"last"})"), "last");
    // An unterminated string yields the text up to the end of the body.
    EXPECT_EQ(extractMessageContent(R"({"content":"open ended)"), "open ended");
    // A string value "content" also acts as the marker, and the next string, "value", is returned.
    EXPECT_EQ(extractMessageContent(R"({"k":"content","x":"value"})"), "value");
    // Each body must throw with this exact text: a last value that is empty even after a non-empty
    // one, a number, a key with no value, and an empty body.
    for (const std::string body : {R"({"content":"a","content":""})", R"({"content":1})", R"({"content")", ""}) {
        SCOPED_TRACE(body);
        // The inner try checks the message and rethrows, so EXPECT_THROW still sees the exception.
        EXPECT_THROW(
            {
                try {
                    extractMessageContent(body);
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "AI response does not contain message.content");
                    throw;
                }
            },
            std::runtime_error);
    }
}

// Byte by byte, a reply is whole exactly at its last byte: the head's end and
// the trailers' blank line are found however the bytes arrive.
TEST(HttpReplyReader, WholeExactlyAtTheLastByteWhenFedByteByByte) {
    const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Each reply ends exactly where it must be whole: at the end of the announced length, or at
    // the blank line after the chunked trailers. Trailer lines may hold a bare \r or end in a bare
    // \n, and the last case adds a chunk extension to the zero chunk.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", "abc"},
        {chunkedHead + "2\r\nab\r\n0\r\n\r\n", "ab"},
        {chunkedHead + "2\r\nab\r\n0\r\nX-Trailer: 1\r\nY: 2\r\n\r\n", "ab"},
        {chunkedHead + "1\r\nz\r\n0\r\nA: \r\r\n\r\n", "z"},
        {chunkedHead + "0;x=\r\r\nB:\n\r\n\r\n", ""},
    };
    for (const auto& [reply, body] : cases) {
        SCOPED_TRACE(reply);
        HttpReplyReader reader;
        for (std::size_t i = 0; i < reply.size(); ++i) {
            // Checked before each byte, so being whole even one byte early fails; being whole
            // after the last byte is checked below.
            ASSERT_FALSE(reader.complete()) << "whole after " << i << " bytes";
            reader.append(reply.data() + i, 1);
        }
        EXPECT_TRUE(reader.complete());
        EXPECT_EQ(reader.finish(), body);
    }
}

// A default config with only the receive time-out set, model "m" and 80 tokens.
std::string ask(const std::string& endpoint, std::int64_t timeoutMs = 5000) {
    AiRuntimeConfig config;
    config.timeoutMs = timeoutMs;
    return httpChatCompletion(config, endpoint, "m", "system", "user", 80);
}

std::string errorOf(const std::string& endpoint, std::int64_t timeoutMs = 5000) {
    try {
        // The "answer: " prefix keeps an answer from being mistaken for an error text with the
        // same words.
        return "answer: " + ask(endpoint, timeoutMs);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

TEST(ChatCompletionClient, ExactRequestBytes) {
    FakeChatServer server({test::chatReply("Ahoj")});
    AiRuntimeConfig config;
    // 0.03f and 0.8f must appear in the body as 0.03 and 0.8, not as their longer double values,
    // as the expected body pins.
    config.temperature = 0.03f;
    config.topP = 0.8f;
    // Contains a quote, a backslash, a newline, a tab, control byte 0x01 and a '/', one for each
    // escape path.
    const std::string system = "Jsi \"kovář\"\\\n\t\x01/konec";
    const std::string user = "DOTAZ HRÁČE:\nKolik?";
    EXPECT_EQ(httpChatCompletion(config, server.endpoint(), "Qwen", system, user, 80), "Ahoj");

    const std::string body =
        "{\"model\":\"Qwen\",\"messages\":[{\"role\":\"system\",\"content\":\"Jsi \\\"kovář\\\"\\\\\\n\\t\\u0001/konec\"},"
        "{\"role\":\"user\",\"content\":\"DOTAZ HRÁČE:\\nKolik?\"}],\"temperature\":0.03,\"top_p\":0.8,"
        "\"max_tokens\":80,\"cache_prompt\":true,\"stream\":false}";
    // Host carries the server's port, and Content-Length counts bytes, so each two-byte Czech
    // letter adds two.
    const std::string expected = "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" +
                                 std::to_string(server.port()) +
                                 "\r\nContent-Type: application/json\r\nAccept: application/json\r\n"
                                 "Connection: close\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], expected);

    // The body is valid JSON carrying the prompts unchanged.
    const auto json = nlohmann::json::parse(test::requestBody(server.requests()[0]));
    EXPECT_EQ(json["messages"][0]["content"], system);
    EXPECT_EQ(json["messages"][1]["content"], user);
}

TEST(ChatCompletionClient, EndpointWithoutPathPostsToRoot) {
    FakeChatServer server({test::chatReply("x")});
    EXPECT_EQ(ask("http://127.0.0.1:" + std::to_string(server.port())), "x");
    // rfind from position 0 only tests whether the request starts with this line.
    EXPECT_EQ(server.requests().at(0).rfind("POST / HTTP/1.1\r\n", 0), 0u);
}

std::string head200(const std::string& extra = "") { return "HTTP/1.1 200 OK\r\n" + extra; }

// The false second field is what the keep-alive rows set to true; slice is passed through, 5 in
// the small-slices row.
FakeReply closing(std::string bytes, std::size_t slice = 0) { return FakeReply{std::move(bytes), false, slice}; }

const std::string kBody = R"({"choices":[{"message":{"role":"assistant","content":"Řekl \"ano\"\nkonec"}}]})";

TEST(ChatCompletionClient, RepliesFromTheTable) {
    // An escaped Czech capital, a surrogate pair and é, all to be decoded to UTF-8.
    const std::string utf = R"({"choices":[{"message":{"content":"\u0158ekl \ud83d\ude00 \u00e9"}}]})";
    // Splits kBody into three chunks: 7 bytes, then 0x10 = 16 bytes under a size line with an
    // extension, then the remaining size minus 23 in hex, followed by a zero chunk and a trailer.
    const std::string chunked = head200("Transfer-Encoding: chunked\r\n\r\n") + "7\r\n" + kBody.substr(0, 7) +
                                "\r\n10;name=v\r\n" + kBody.substr(7, 16) + "\r\n" +
                                [&] {
                                    std::ostringstream hex;
                                    hex << std::hex << kBody.size() - 23;
                                    return hex.str();
                                }() +
                                "\r\n" + kBody.substr(23) + "\r\n0\r\nX-Trailer: 1\r\n\r\n";
    struct Case {
        const char* name;
        FakeReply reply;
        std::string expected;  // "answer: ..." or the error text
    };
    // Rows worth noting: a lower-case header with "Chunked" is still chunked, its 0x1b chunk being
    // 12 bytes of text plus 15 spaces; 0x40 announces 64 bytes but fewer arrive; Content-Length 15
    // covers exactly {"content":"a"}, so the second object is ignored; a bare "HTTP/1.1 200"
    // status line is an endpoint error while "200 " with an empty reason passes; 16777217 is one
    // byte over 16 MiB, and twenty hex F's exceed any 64-bit size, both reported as over the cap.
    const std::vector<Case> cases = {
        {"normal", test::chatReply("Ahoj světe"), "answer: Ahoj světe"},
        {"until close, no length", closing(head200("\r\n") + kBody), "answer: Řekl \"ano\"\nkonec"},
        {"escapes decoded to UTF-8", closing(head200("\r\n") + utf), "answer: Řekl \xF0\x9F\x98\x80 é"},
        {"chunked", closing(chunked), "answer: Řekl \"ano\"\nkonec"},
        {"chunked, sent in small slices", closing(chunked, 5), "answer: Řekl \"ano\"\nkonec"},
        {"chunked, header in any case", closing("HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n3\r\n{\"c\r\n" +
                                                 std::string("1b\r\nontent\":\"z\"}               \r\n0\r\n\r\n")),
         "answer: z"},
        {"chunked, bad size line", closing(head200("Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n")),
         "Malformed chunked AI HTTP response"},
        {"chunked, cut short", closing(head200("Transfer-Encoding: chunked\r\n\r\n40\r\n{\"content\":\"ab\"}")),
         "Incomplete AI HTTP response"},
        {"length, cut short",
         closing(head200("Content-Length: 400\r\n\r\n") + R"({"content":"partial answer)"),
         "Incomplete AI HTTP response"},
        {"bytes after the length are ignored",
         closing(head200("Content-Length: 15\r\n\r\n") + R"({"content":"a"}{"content":"b"})"), "answer: a"},
        {"404", closing("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"),
         "AI endpoint returned HTTP/1.1 404 Not Found"},
        {"no reason phrase", closing("HTTP/1.1 200\r\n\r\n" + kBody), "AI endpoint returned HTTP/1.1 200"},
        {"empty reason phrase", closing("HTTP/1.1 200 \r\n\r\n" + kBody), "answer: Řekl \"ano\"\nkonec"},
        {"no blank line", closing("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"),
         "Malformed AI HTTP response"},
        {"empty content", closing(head200("\r\n") + R"({"content":"x","content":""})"),
         "AI response does not contain message.content"},
        {"keep-alive with length", FakeReply{test::chatReply("rychle").bytes, true, 0}, "answer: rychle"},
        {"keep-alive with chunks", FakeReply{chunked, true, 0}, "answer: Řekl \"ano\"\nkonec"},
        {"announced length above the cap", closing(head200("Content-Length: 16777217\r\n\r\n")),
         "AI response is larger than 16 MiB"},
        {"announced chunk above the cap", closing(head200("Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\n")),
         "AI response is larger than 16 MiB"},
    };
    // A new server per row, each serving one reply.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChatServer server({c.reply});
        EXPECT_EQ(errorOf(server.endpoint()), c.expected);
    }
}

TEST(ChatCompletionClient, ReplyLargerThanTheCap) {
    // The body alone fills the cap, so together with the head the reply exceeds it.
    FakeChatServer server({closing(head200("\r\n") + std::string(HttpReplyReader::kDefaultMaxBytes, 'x'))});
    EXPECT_EQ(errorOf(server.endpoint()), "AI response is larger than 16 MiB");
}

TEST(ChatCompletionClient, ServerThatNeverClosesTimesOut) {
    // Kept open with no length, so the body's end is never known and the 100 ms receive limit ends
    // the call.
    FakeChatServer server({FakeReply{head200("\r\n") + kBody, true, 0}});
    EXPECT_EQ(errorOf(server.endpoint(), 100), "Failed to receive AI response");
}

// A server that trickles its reply never lets one receive run out: the whole
// call's deadline (twice the receive limit unless set) ends it like a time-out.
TEST(ChatCompletionClient, TricklingServerRunsIntoTheCallDeadline) {
    // About 1.5 s of reply at one byte per millisecond or slower.
    const std::string padded = "{\"choices\":[{\"message\":{\"content\":\"ok\"}}]}" + std::string(1500, ' ');
    // Slice 1 sends one byte at a time, so every receive gets data well within its 200 ms limit.
    const FakeReply trickle{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(padded.size()) + "\r\n\r\n" + padded,
                            false, 1};
    struct Case {
        const char* name;
        std::int64_t callDeadlineMs;
        const char* expected;
    };
    // The default deadline is 400 ms against about 1.5 s of reply, 150 ms ends it sooner, and 60 s
    // lets the whole reply arrive.
    const Case cases[] = {
        {"default: twice the receive limit", 0, "Failed to receive AI response"},
        {"set shorter", 150, "Failed to receive AI response"},
        {"set long enough", 60000, "answer: ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChatServer server({trickle});
        AiRuntimeConfig config;
        // Every case uses a 200 ms receive limit; only the call deadline varies, 0 meaning the
        // default.
        config.timeoutMs = 200;
        config.callDeadlineMs = c.callDeadlineMs;
        std::string result;
        try {
            result = "answer: " + httpChatCompletion(config, server.endpoint(), "m", "system", "user", 80);
        } catch (const std::runtime_error& e) {
            result = e.what();
        }
        EXPECT_EQ(result, c.expected);
    }
}

TEST(ChatCompletionClient, ConnectionFailures) {
    // A port that was free a moment ago and has nobody listening.
    std::uint16_t port = 0;
    {
        // The server is destroyed at the end of this block, leaving its port with no listener.
        FakeChatServer server({});
        port = server.port();
    }
    EXPECT_EQ(errorOf("http://127.0.0.1:" + std::to_string(port) + "/"), "Cannot connect to AI endpoint");
    // A port that is not a number fails at lookup and is reported with the resolve message, not as
    // a URL error.
    EXPECT_EQ(errorOf("http://127.0.0.1:no-such-service/"), "Cannot resolve AI endpoint host");
    // The scheme is checked before any connection is tried.
    EXPECT_EQ(errorOf("ftp://127.0.0.1/"), "AI endpoint must use http://");
}

TEST(ChatCompletionClient, ZeroOrNegativeTimeoutMeansOneMillisecond) {
    // Not "no limit": a server that never closes still ends the call.
    for (const std::int64_t timeout : {std::int64_t{0}, std::int64_t{-5}}) {
        FakeChatServer server({FakeReply{head200("\r\n") + kBody, true, 0}});
        // 0 and -5 both act as a 1 ms receive limit, so the open connection times out instead of
        // waiting forever.
        EXPECT_EQ(errorOf(server.endpoint(), timeout), "Failed to receive AI response");
    }
}

} // namespace
} // namespace halvek::ai
