// Fuzz entry for the chat-completions reply reader: status line, headers,
// Content-Length and chunked bodies arrive in pieces (the first byte sets the
// piece size, the second a size cap), then the answer text is taken from the
// body. The same bytes also go through the JSON text helpers: escaping and
// unescaping must give the text back, and the \u decoding may drop or keep
// bytes but never fail. Only the documented runtime_error messages may come
// out; anything else aborts.
#include "ai/HttpReplyReader.h"
#include "ai/JsonText.h"

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool startsWithOneOf(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    for (std::string_view p : prefixes)
        if (text.rfind(p, 0) == 0) return true;
    return false;
}

// The body of the reply, or nothing when the reader refuses it.
bool readReply(std::size_t piece, std::size_t cap, std::string_view input, std::string& body) {
    halvek::ai::HttpReplyReader reader(cap);
    std::size_t given = 0;
    try {
        while (!input.empty() && !reader.complete()) {
            const std::string_view chunk = input.substr(0, piece);
            input.remove_prefix(chunk.size());
            reader.append(chunk.data(), chunk.size());
            given += chunk.size();
        }
    } catch (const std::runtime_error& e) {
        check(std::string_view(e.what()) == "AI response is larger than 16 MiB");
        return false;
    }
    check(given <= cap);
    try {
        body = reader.finish();
    } catch (const std::runtime_error& e) {
        check(startsWithOneOf(e.what(), {"Malformed AI HTTP response", "AI endpoint returned ",
                                         "Malformed chunked AI HTTP response", "Incomplete AI HTTP response"}));
        return false;
    }
    check(body.size() <= given);
    return true;
}

void readContent(const std::string& body) {
    try {
        check(!halvek::ai::extractMessageContent(body).empty());
    } catch (const std::runtime_error& e) {
        check(std::string_view(e.what()) == "AI response does not contain message.content");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t piece = data[0] == 0 ? 8192 : data[0];
    const std::size_t cap = data[1] == 0 ? halvek::ai::HttpReplyReader::kDefaultMaxBytes : std::size_t{data[1]} * 8;
    const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
    try {
        std::string body;
        if (readReply(piece, cap, input, body)) readContent(body);
        readContent(input);
        check(halvek::ai::unescapeJsonString(halvek::ai::escapeJsonString(input)) == input);
        (void)halvek::ai::unescapeJsonString(input);
    } catch (...) {
        std::abort();
    }
    return 0;
}
