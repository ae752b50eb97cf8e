// JSON helpers of halvek-mcp: safe writing and depth-limited reading.
#include "mcp/McpJson.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace halvek::mcp {

// Indent -1 writes no white space, false keeps non-ASCII characters as raw UTF-8, and the replace
// handler writes U+FFFD for bytes that are not valid UTF-8 instead of throwing.
std::string writeJsonCompact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {

// The library's writer, into a string that may not grow past a bound.
class BoundedStringOutput : public nlohmann::detail::output_adapter_protocol<char> {
public:
    // The limit is maxBytes less keepFree, clamped at zero when keepFree is larger. For example,
    // maxBytes 128 MiB with keepFree 1 leaves exactly one byte for a closing bracket.
    BoundedStringOutput(std::string& out, std::size_t maxBytes, std::size_t keepFree, std::string_view what)
        : out_(out), maxBytes_(maxBytes), limit_(maxBytes - std::min(maxBytes, keepFree)), what_(what) {}

    void write_character(char c) override { write_characters(&c, 1); }

    void write_characters(const char* s, std::size_t length) override {
        // The test is split so that size plus length is never computed and cannot wrap. It runs
        // before the append, so a refused write leaves only the earlier writes in the string.
        if (length > limit_ || out_.size() > limit_ - length) {
            throw McpAnswerTooLarge("MCP answer too large: " + std::string(what_) + " would be larger than " +
                                    describeByteCount(maxBytes_));
        }
        out_.append(s, length);
    }

private:
    std::string& out_;
    std::size_t maxBytes_;
    std::size_t limit_;
    std::string_view what_;
};

void writeWithin(std::string& out, const json& value, int indent, std::size_t maxBytes, std::size_t keepFree,
                 std::string_view what) {
    // The serializer writes through this adapter, so an oversized answer is cut off as it is
    // written rather than after it is built. A non-negative indent turns on pretty printing with
    // that many blanks per level.
    nlohmann::detail::serializer<json> writer(std::make_shared<BoundedStringOutput>(out, maxBytes, keepFree, what),
                                              ' ', json::error_handler_t::replace);
    writer.dump(value, indent >= 0, false, indent >= 0 ? static_cast<unsigned>(indent) : 0u);
}

} // namespace

// 134217728 gives "128 MiB". 1048577 gives "1048577 bytes", and 0 gives "0 bytes" because it is
// below one MiB.
std::string describeByteCount(std::size_t bytes) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    if (bytes >= kMiB && bytes % kMiB == 0) {
        return std::to_string(bytes / kMiB) + " MiB";
    }
    return std::to_string(bytes) + " bytes";
}

void appendJsonCompactWithin(std::string& out, const json& value, std::size_t maxBytes, std::string_view what,
                             std::size_t keepFree) {
    writeWithin(out, value, -1, maxBytes, keepFree, what);
}

std::string writeJsonIndented(const json& value, std::size_t maxBytes) {
    std::string text;
    writeWithin(text, value, 2, maxBytes, 0, "the answer's text");
    return text;
}

void checkJsonNesting(std::string_view text) {
    if (jsonNestingExceeds(text, kMaxJsonNesting)) throw std::runtime_error("JSON nesting too deep");
}

json parseJsonText(std::string_view text) {
    checkJsonNesting(text);
    // The nesting check above runs first, so the recursive parser never sees input deeper than the
    // bound. The arguments are no callback, exceptions on, and comments not ignored; whole-text
    // parsing fails on anything after the value.
    return json::parse(text.begin(), text.end(), nullptr, true, false);
}

// Stream extraction stops after the first complete value, leaving any later text unread. The
// nesting check likewise covers only that first value.
json parseJsonPrefix(const std::string& text) {
    checkJsonNesting(text);
    std::istringstream in(text);
    json value;
    in >> value;
    return value;
}

} // namespace halvek::mcp
