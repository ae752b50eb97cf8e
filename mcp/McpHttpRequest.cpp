// Request collection and header lookup of the HTTP transport.
#include "mcp/McpHttpRequest.h"

#include "engine/core/NumberParse.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace halvek::mcp {

namespace {

// The blank line that ends the head. Its four bytes set both the resume overlap and where the body
// starts.
constexpr std::string_view kHeadTerminator = "\r\n\r\n";

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return lowerAscii(c); });
    return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Clamps at the maximum instead of wrapping. For example, a Content-Length of 2^64-1 plus a head
// end of 104 stays at the maximum, so append never sees a small target.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

} // namespace

// Reserving up front spares most requests a reallocation while chunks are appended.
HttpRequestBuffer::HttpRequestBuffer() { bytes_.reserve(kHttpBufferReserve); }

// Runs only until the head end is found. Content-Length is read at that point because only then is
// the head complete.
void HttpRequestBuffer::findHeadEnd() {
    if (bytes_.size() < kHeadTerminator.size()) {
        return;
    }
    // Resume a few bytes back so a terminator split across chunks is found.
    std::size_t from = searchedUpTo_ >= kHeadTerminator.size() - 1 ? searchedUpTo_ - (kHeadTerminator.size() - 1) : 0;
    std::size_t found = bytes_.find(kHeadTerminator, from);
    // The next call starts near the current end, so each byte is scanned a bounded number of times
    // across chunks.
    searchedUpTo_ = bytes_.size();
    if (found == std::string::npos) {
        return;
    }
    headEnd_ = found;
    const std::string value = findHttpHeader(head(), "content-length");
    // With no Content-Length, bodyLength_ stays 0 and the request ends at the head.
    if (!value.empty()) {
        try {
            bodyLength_ = halvek::num::toULongLong(value);
        } catch (const std::exception& failure) {
            // The failure is kept rather than thrown, so append can stop and the transport can
            // answer with this message.
            lengthError_ = failure.what();
        }
    }
}

bool HttpRequestBuffer::append(std::string_view chunk) {
    bytes_.append(chunk);
    if (!headEnd_) {
        findHeadEnd();
        if (lengthError_) {
            return true;
        }
        if (!headEnd_) {
            // Without a head end, reading goes on up to the cap, which bounds memory for a head
            // that never ends.
            return bytes_.size() >= kHttpBufferCap;
        }
    }
    // For example, a head end at 40 and a Content-Length of 10 give 40 + 4 + 10 = 54 bytes for a
    // whole request.
    const std::uint64_t wanted = saturatingAdd(saturatingAdd(*headEnd_, kHeadTerminator.size()), bodyLength_);
    return bytes_.size() >= wanted || bytes_.size() >= kHttpBufferCap;
}

std::string_view HttpRequestBuffer::head() const {
    std::string_view all(bytes_);
    return headEnd_ ? all.substr(0, *headEnd_) : all;
}

std::string_view HttpRequestBuffer::requestLine() const {
    std::string_view all(bytes_);
    std::size_t end = all.find("\r\n");
    return end == std::string_view::npos ? all : all.substr(0, end);
}

std::string_view HttpRequestBuffer::body() const {
    if (!headEnd_) {
        return {};
    }
    std::string_view all(bytes_);
    std::size_t start = *headEnd_ + kHeadTerminator.size();
    std::size_t available = all.size() - start;
    // Bytes past the announced length are left out, and a short body returns only what arrived.
    std::size_t length = bodyLength_ < available ? static_cast<std::size_t>(bodyLength_) : available;
    return all.substr(start, length);
}

std::optional<std::string> findHttpHeaderLine(std::string_view head, std::string_view name) {
    const std::string wanted = lowerAscii(name);
    std::size_t lineStart = 0;
    // The <= lets an empty last line after the final LF be examined. The break below ends the loop
    // after the last line.
    while (lineStart <= head.size()) {
        std::size_t lineEnd = head.find('\n', lineStart);
        std::string_view line = head.substr(lineStart, lineEnd == std::string_view::npos ? std::string_view::npos
                                                                                         : lineEnd - lineStart);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        std::size_t colon = line.find(':');
        // Only the text before the first colon is compared, lowercased, so "Content-Length" and
        // "content-length" both match.
        if (colon != std::string_view::npos && lowerAscii(line.substr(0, colon)) == wanted) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && isSpace(value.front())) {
                value.remove_prefix(1);
            }
            return std::string(value);
        }
        if (lineEnd == std::string_view::npos) {
            break;
        }
        lineStart = lineEnd + 1;
    }
    return std::nullopt;
}

std::string findHttpHeader(std::string_view head, std::string_view name) {
    return findHttpHeaderLine(head, name).value_or(std::string());
}

} // namespace halvek::mcp
