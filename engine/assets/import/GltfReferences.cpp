// The files a .gltf names beside itself, read as a stream of JSON events.
#include "engine/assets/import/GltfReferences.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "engine/assets/import/ModelImportLimits.h"
#include "platform/files/RegularFile.h"

namespace halvek {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True when the uri starts with a scheme ("data:", "http:", "file:", and
// also "C:" of a Windows path): letters, digits, "+", "-" and "." after a
// first letter, then a colon before any "/", "?" or "#".
bool hasScheme(std::string_view uri) {
    if (uri.empty() || !isAsciiLetter(uri[0])) return false;
    for (std::size_t i = 1; i < uri.size(); ++i) {
        const char c = uri[i];
        if (c == ':') return true;
        if (!(isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
    }
    return false;
}

bool isDataUri(std::string_view uri) {
    static constexpr std::string_view kData = "data";
    if (uri.size() < 5 || uri[4] != ':') return false;
    for (std::size_t i = 0; i < kData.size(); ++i)
        if ((uri[i] | 0x20) != kData[i]) return false;
    return true;
}

// Collects the uris of the top-level "buffers" and "images" lists. Only the
// three levels that lead to such a uri are told apart; deeper ones are only
// counted, so the state is a few fields whatever the file holds.
class ReferenceEvents {
public:
    using json = nlohmann::json;

    explicit ReferenceEvents(const std::atomic<bool>* cancel) : cancel_(cancel) {}

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(json::number_integer_t) { return value(); }
    bool number_unsigned(json::number_unsigned_t) { return value(); }
    bool number_float(json::number_float_t, const json::string_t&) { return value(); }
    bool binary(json::binary_t&) { return value(); }
    bool string(json::string_t& text) {
        if (depth_ == 3 && inElement_ && elementKey_ == "uri") take(text);
        return value();
    }
    bool key(json::string_t& name) {
        if (depth_ == 1) rootKey_ = name;
        if (depth_ == 3) elementKey_ = name;
        return running();
    }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        malformed_ = true;
        return false;
    }

    GltfReferences finish() {
        GltfReferences out;
        if (cancelled() || (malformed_ && refusal_.empty())) return out;
        out.refusal = refusal_;
        if (out.refusal.empty()) out.files = std::move(files_);
        return out;
    }

private:
    bool cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }
    bool running() const { return refusal_.empty() && !cancelled(); }
    bool value() { return running(); }

    bool open(bool object) {
        ++depth_;
        if (depth_ > kModelMaxNesting) {
            refusal_ = "glTF nested too deep: more than " + std::to_string(kModelMaxNesting) + " levels";
            return false;
        }
        if (depth_ == 1 && !object) malformed_ = true;  // not a glTF document
        if (depth_ == 1) rootKey_.clear();
        if (depth_ == 2) inList_ = !object && (rootKey_ == "buffers" || rootKey_ == "images");
        if (depth_ == 3) {
            inElement_ = inList_ && object;
            elementKey_.clear();
        }
        return running() && !malformed_;
    }

    bool close() {
        if (depth_ == 3) inElement_ = false;
        if (depth_ == 2) inList_ = false;
        if (depth_ > 0) --depth_;
        return running();
    }

    void take(const std::string& uri) {
        if (isDataUri(uri)) return;
        if (hasScheme(uri)) {
            refusal_ = "glTF refers to " + uri + ", not a file beside it";
            return;
        }
        const std::string decoded = percentDecodedUri(uri);
        if (decoded.find('\0') != std::string::npos || (!decoded.empty() && decoded.front() == '/')) {
            refusal_ = "glTF refers to " + uri + ", not a file beside it";
            return;
        }
        std::string path;
        std::size_t start = 0;
        while (start <= decoded.size()) {
            std::size_t end = decoded.find('/', start);
            if (end == std::string::npos) end = decoded.size();
            const std::string_view part(decoded.data() + start, end - start);
            if (part == "..") {
                refusal_ = "glTF refers to " + uri + ", not a file beside it";
                return;
            }
            if (!part.empty() && part != ".") {
                if (!path.empty()) path += '/';
                path += part;
            }
            start = end + 1;
        }
        // A uri that names the folder itself names no file; the importer says so.
        if (path.empty() || !seen_.insert(path).second) return;
        if (files_.size() == kMaxGltfReferencedFiles) {
            refusal_ = "glTF refers to more than " + std::to_string(kMaxGltfReferencedFiles) + " files";
            return;
        }
        files_.push_back(std::move(path));
    }

    const std::atomic<bool>* cancel_;
    std::size_t depth_ = 0;
    std::string rootKey_;
    std::string elementKey_;
    bool inList_ = false;
    bool inElement_ = false;
    bool malformed_ = false;
    std::string refusal_;
    std::vector<std::string> files_;
    std::set<std::string> seen_;
};

} // namespace

std::string percentDecodedUri(std::string_view uri) {
    std::string out;
    out.reserve(uri.size());
    for (std::size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size() && hexDigit(uri[i + 1]) >= 0 && hexDigit(uri[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexDigit(uri[i + 1]) * 16 + hexDigit(uri[i + 2])));
            i += 2;
        } else {
            out.push_back(uri[i]);
        }
    }
    return out;
}

GltfReferences gltfReferencesOfText(std::string_view json, const std::atomic<bool>* cancel) {
    ReferenceEvents events(cancel);
    nlohmann::json::sax_parse(json.begin(), json.end(), &events);
    return events.finish();
}

GltfReferences gltfReferencesOfFile(const std::filesystem::path& file, const std::atomic<bool>* cancel) {
    std::string refusal;
    std::uint64_t size = 0;
    const StdioFile stream = openRegularFileStream(file, refusal, &size);
    if (!stream) {
        GltfReferences out;
        out.refusal = "Cannot open the glTF file: " +
                      (refusal.empty() ? std::generic_category().message(errno) : refusal);
        return out;
    }
    if (size > kModelImportBudget) {
        GltfReferences out;
        out.refusal = "glTF file beyond the import budget of " + std::to_string(kModelImportBudget >> 20) + " MiB";
        return out;
    }
    ReferenceEvents events(cancel);
    nlohmann::json::sax_parse(stream.get(), &events);
    return events.finish();
}

} // namespace halvek
