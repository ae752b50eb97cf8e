// Collecting one HTTP request of the loopback transport: the head is found
// once (the search resumes where the last chunk ended), Content-Length is read
// from it, and the body is collected up to that length or the 4 MiB cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvek::mcp {

inline constexpr std::size_t kHttpBufferReserve = 64 * 1024;
inline constexpr std::size_t kHttpChunkSize = 8192;
inline constexpr std::size_t kHttpBufferCap = 4 * 1024 * 1024;

class HttpRequestBuffer {
public:
    HttpRequestBuffer();

    // Appends one received chunk. Returns true when reading should stop: the
    // whole announced body is there, the buffer reached its cap, or the
    // Content-Length value could not be read.
    bool append(std::string_view chunk);

    const std::string& bytes() const { return bytes_; }
    // Offset of the "\r\n\r\n" that ends the head, once found.
    std::optional<std::size_t> headEnd() const { return headEnd_; }
    std::uint64_t bodyLength() const { return bodyLength_; }
    // The conversion failure's message for an unreadable Content-Length.
    const std::optional<std::string>& lengthError() const { return lengthError_; }

    // The head (bytes before the head end), or every byte when none was found.
    std::string_view head() const;
    // The bytes before the first CR LF.
    std::string_view requestLine() const;
    // The body: at most bodyLength() bytes after the head, fewer when fewer came.
    std::string_view body() const;

private:
    void findHeadEnd();

    std::string bytes_;
    std::optional<std::size_t> headEnd_;
    std::size_t searchedUpTo_ = 0;
    std::uint64_t bodyLength_ = 0;
    std::optional<std::string> lengthError_;
};

// Value of the first header line whose name matches `name` without regard to
// ASCII case, with leading white space removed; "" when there is none.
std::string findHttpHeader(std::string_view head, std::string_view name);

// The same, but tells a missing header apart from an empty one.
std::optional<std::string> findHttpHeaderLine(std::string_view head, std::string_view name);

} // namespace halvek::mcp
