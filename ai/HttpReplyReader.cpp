// HTTP reply framing of the chat-completions client: head, Content-Length and
// chunked transfer coding, with a cap on the reply's size.
#include "ai/HttpReplyReader.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "ai/TextMatch.h"
#include "engine/core/NumberParse.h"

namespace halvek::ai {

namespace {

// The same four bytes end the head and, after the last chunk, the trailer lines.
constexpr std::string_view kHeadEnd = "\r\n\r\n";
// A chunk-size line still without its CR LF after this many bytes marks the reply malformed.
constexpr std::size_t kMaxChunkLine = 4096;

[[noreturn]] void throwTooLarge() { throw std::runtime_error("AI response is larger than 16 MiB"); }

// Only spaces and tabs are trimmed from header names and values.
std::string trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// Empty text or any sign, as in "-5" or "+5", fails, so that Content-Length header is ignored.
bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// The size check is written as a subtraction so it cannot overflow. reply_ never grows past
// maxBytes_, so the subtraction never wraps. With UntilClose framing, complete_ stays false, and
// only the server's close ends the read.
void HttpReplyReader::append(const char* data, std::size_t size) {
    if (size > maxBytes_ - reply_.size()) throwTooLarge();
    reply_.append(data, size);
    if (bodyStart_ == std::string::npos) readHead();
    if (bodyStart_ == std::string::npos || complete_) return;
    switch (framing_) {
    case Framing::UntilClose: break;
    case Framing::Length: complete_ = reply_.size() - bodyStart_ >= contentLength_; break;
    case Framing::Chunked: scanChunks(); break;
    }
}

void HttpReplyReader::readHead() {
    // Each look starts where the last one could still have found a match, so
    // a head that arrives in many small pieces is searched once, not again
    // with every piece.
    const std::size_t headEnd = reply_.find(kHeadEnd, headSearchFrom_);
    if (headEnd == std::string::npos) {
        // The last three bytes are kept in the next search, so a CR LF CR LF split across two
        // appends is still found: after 100 bytes with no match, the search resumes at 97.
        headSearchFrom_ = reply_.size() - std::min(reply_.size(), kHeadEnd.size() - 1);
        return;
    }
    bodyStart_ = headEnd + kHeadEnd.size();

    bool haveLength = false;
    bool chunked = false;
    // This find always succeeds, because the head end was already found.
    std::size_t lineStart = reply_.find("\r\n") + 2;  // the status line is no header
    // Runs through the last header line, whose CR LF starts at headEnd.
    while (lineStart < headEnd + 2) {
        std::size_t lineEnd = reply_.find("\r\n", lineStart);
        const std::string_view line(reply_.data() + lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = toLowerAscii(trimBlanks(line.substr(0, colon)));
        const std::string value = trimBlanks(line.substr(colon + 1));
        // Chunked framing wins over Content-Length, whichever header comes first.
        if (name == "transfer-encoding" && toLowerAscii(value).find("chunked") != std::string::npos) {
            chunked = true;
        } else if (name == "content-length" && !haveLength && allDigits(value)) {
            unsigned long long length = 0;
            try {
                // A length too big for unsigned long long, like one over the cap, ends the read as
                // too large.
                length = num::toULongLong(value);
            } catch (const std::out_of_range&) {
                throwTooLarge();
            }
            if (length > maxBytes_) throwTooLarge();
            contentLength_ = static_cast<std::size_t>(length);
            haveLength = true;
        }
    }
    framing_ = chunked ? Framing::Chunked : haveLength ? Framing::Length : Framing::UntilClose;
}

// The view is rebuilt on each call, because appending may move reply_'s bytes. chunkPos_ is an
// offset into the body.
void HttpReplyReader::scanChunks() {
    const std::string_view body = std::string_view(reply_).substr(bodyStart_);
    while (!complete_ && !chunkedMalformed_) {
        const std::size_t lineEnd = body.find("\r\n", chunkPos_);
        if (lineEnd == std::string_view::npos) {
            if (body.size() - chunkPos_ > kMaxChunkLine) chunkedMalformed_ = complete_ = true;
            return;
        }
        std::size_t size = 0;
        std::size_t digits = 0;
        std::size_t p = chunkPos_;
        // Checking after each hex digit keeps size from overflowing: "1a" gives 26, and a long run
        // of digits throws once it passes the cap.
        for (; p < lineEnd && hexValue(body[p]) >= 0; ++p, ++digits) {
            size = size * 16 + static_cast<std::size_t>(hexValue(body[p]));
            if (size > maxBytes_) throwTooLarge();
        }
        // After the digits, only the end of the line, a ';' extension or a blank may follow.
        const bool extensionOk = p == lineEnd || body[p] == ';' || body[p] == ' ' || body[p] == '\t';
        if (digits == 0 || !extensionOk) {
            chunkedMalformed_ = complete_ = true;  // nothing more can be read sensibly
            return;
        }
        if (size == 0) {
            // The last chunk: trailer lines follow until an empty line, that
            // is until the first CR LF CR LF from the end of the size line on.
            // The look resumes where the last one stopped.
            const std::size_t end = body.find(kHeadEnd, std::max(lineEnd, trailerSearchFrom_));
            if (end == std::string_view::npos) {
                trailerSearchFrom_ = body.size() - std::min(body.size(), kHeadEnd.size() - 1);
                return;
            }
            complete_ = true;
            return;
        }
        const std::size_t dataStart = lineEnd + 2;
        // Waits until the chunk data and its closing CR LF have both arrived.
        if (body.size() < dataStart + size + 2) return;
        if (body.substr(dataStart + size, 2) != "\r\n") {
            chunkedMalformed_ = complete_ = true;
            return;
        }
        // Only chunk data goes into decoded_; size lines and CR LFs are dropped.
        decoded_.append(body.substr(dataStart, size));
        chunkPos_ = dataStart + size + 2;
    }
}

// The status line must contain " 200 ", as in "HTTP/1.1 200 OK". Any other status throws with the
// status line in the text.
std::string HttpReplyReader::finish() const {
    if (bodyStart_ == std::string::npos) throw std::runtime_error("Malformed AI HTTP response");
    const std::string statusLine = reply_.substr(0, reply_.find("\r\n"));
    if (statusLine.find(" 200 ") == std::string::npos)
        throw std::runtime_error("AI endpoint returned " + statusLine);
    switch (framing_) {
    // Everything after the head is the body, however the connection ended.
    case Framing::UntilClose: return reply_.substr(bodyStart_);
    case Framing::Length:
        if (!complete_) throw std::runtime_error("Incomplete AI HTTP response");
        // Bytes past Content-Length are dropped.
        return reply_.substr(bodyStart_, contentLength_);
    case Framing::Chunked:
        // Malformed is checked first, because a malformed reply is also marked complete.
        if (chunkedMalformed_) throw std::runtime_error("Malformed chunked AI HTTP response");
        if (!complete_) throw std::runtime_error("Incomplete AI HTTP response");
        return decoded_;
    }
    // Reached only for a framing_ value outside the three enumerators.
    return {};
}

} // namespace halvek::ai
