// Collects the bytes of one HTTP reply from the chat-completions server, knows
// when it is whole (Content-Length reached, last chunk seen, or the server
// closed), and yields its decoded body.
#pragma once

#include <cstddef>
#include <string>

namespace halvek::ai {

class HttpReplyReader {
public:
    static constexpr std::size_t kDefaultMaxBytes = 16u * 1024u * 1024u;

    explicit HttpReplyReader(std::size_t maxBytes = kDefaultMaxBytes) : maxBytes_(maxBytes) {}

    // Adds received bytes. Throws std::runtime_error "AI response is larger
    // than 16 MiB" once the reply, or a length it announces, passes the cap.
    void append(const char* data, std::size_t size);

    // True once the reply is known to be whole without waiting for the close.
    bool complete() const { return complete_; }

    // The body after the checks, in this order: "Malformed AI HTTP response"
    // (no blank line after the head), "AI endpoint returned " + status line
    // (no " 200 " in it), "Malformed chunked AI HTTP response", "Incomplete
    // AI HTTP response" (closed before the announced length or the last chunk).
    std::string finish() const;

private:
    enum class Framing { UntilClose, Length, Chunked };

    void readHead();
    void scanChunks();

    std::size_t maxBytes_;
    std::string reply_;
    std::size_t headSearchFrom_ = 0;             // where the next look for the head's end starts
    std::size_t bodyStart_ = std::string::npos;  // set once the head is whole
    Framing framing_ = Framing::UntilClose;
    std::size_t contentLength_ = 0;
    std::size_t chunkPos_ = 0;  // offset in the body of the next chunk-size line
    std::size_t trailerSearchFrom_ = 0;  // offset in the body where the look for the trailers' end resumes
    bool chunkedMalformed_ = false;
    std::string decoded_;       // chunk data gathered so far
    bool complete_ = false;
};

} // namespace halvek::ai
