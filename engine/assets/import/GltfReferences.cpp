// The files a .gltf names beside itself, found as its text is read.
#include "engine/assets/import/GltfReferences.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <set>
#include <system_error>

#include "engine/assets/import/GltfUnreadKinds.h"
#include "engine/assets/import/ModelImportLimits.h"
#include "engine/core/Utf8Text.h"
#include "platform/files/RegularFile.h"

namespace halvek {
namespace {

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

// The file beside the model that `uri` names, relative and made plain (empty
// for a data: uri or the folder itself); why it cannot be followed when it
// leads out of the folder.
std::string fileOfUri(const std::string& uri, std::string& path);

// The longest uri of a file beside the model that is followed: longer than
// any path the system opens.
constexpr std::size_t kMaxReferenceUriBytes = 4096;
// Keys, the asset version and required extensions are told apart only as
// long as the ones that matter ("extensionsRequired", "buffers", "uri",
// "KHR_draco_mesh_compression", ...).
constexpr std::size_t kMaxKeyBytes = 32;
// The text is looked at in slices of this many bytes, the cancel flag read
// between them.
constexpr std::size_t kSliceBytes = 1 << 20;

// Follows the JSON text as it comes, in pieces of any size, for the uris of
// the top-level "buffers" and "images" lists, and for what says the document
// is of a kind the importer does not read (the asset's version, the lists
// glTF 1.0 keeps as objects, the required extensions). Only the three levels
// that lead to these are told apart, deeper ones only counted; a string is kept
// only while it may be such a key or uri (a few bytes, or a uri up to
// kMaxReferenceUriBytes), every other one, an embedded buffer among them, is
// passed over where it lies. The state is a few fields and one byte per level
// whatever the file holds. Text that is not JSON is not judged beyond what
// following it needs: the importer says what is wrong with it.
class ReferenceScanner {
public:
    explicit ReferenceScanner(const std::atomic<bool>* cancel) : cancel_(cancel) {}

    // Takes the next piece of the text; false once no more is needed.
    bool feed(std::string_view text) {
        // A UTF-8 byte-order mark in front of the text is passed over, as the
        // parser does; one split across pieces is followed a byte at a time.
        while (markSeen_ < kByteOrderMark.size() && !text.empty()) {
            if (text.front() != kByteOrderMark[markSeen_]) {
                if (markSeen_ > 0) malformed();  // the start of a mark and then something else
                markSeen_ = kByteOrderMark.size();
                break;
            }
            ++markSeen_;
            text.remove_prefix(1);
        }
        for (std::size_t from = 0; from < text.size() && going(); from += kSliceBytes) {
            if (cancel_ && cancel_->load(std::memory_order_relaxed)) {
                cancelled_ = true;
                break;
            }
            step(text.substr(from, kSliceBytes));
        }
        return going();
    }

    // What was found, once the text has ended.
    GltfReferences finish() {
        GltfReferences out;
        if (cancelled_) return out;
        // The importer says what it is before it looks for any file.
        if (mode_ == Mode::Done && unreadKind()) return out;
        if (refusal_.empty() && mode_ == Mode::Done) collect();
        if (!refusal_.empty()) {
            out.refusal = refusal_;
            return out;
        }
        if (mode_ == Mode::Done) out.files = std::move(files_);
        return out;
    }

private:
    static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

    // The uri of one element as the parser keeps it: the last "uri" key's
    // string, or none (the last was not a string, or none was given).
    struct Uri {
        std::string text;  // empty for a data: uri, which names no file
        bool given = false;
        bool tooLong = false;
    };
    // One top-level list ("buffers" or "images") as the parser keeps it: of
    // a key given twice, the last.
    struct UriList {
        std::vector<std::string> files;  // each once, in the order first named
        std::set<std::string> seen;
        std::string refusal;     // why one of its uris cannot be followed
        std::size_t order = 0;   // when its key was met
    };

    enum class Mode : std::uint8_t { Between, String, Escape, Unicode, Literal, Done, Stopped };
    enum class Expect : std::uint8_t { Value, ValueOrClose, Key, KeyOrClose, Colon, CommaOrClose };
    enum class Keep : std::uint8_t { Nothing, RootKey, ElementKey, Uri, AssetKey, Version, Extension };
    enum class Version : std::uint8_t { None, First, Later };

    bool going() const { return !cancelled_ && mode_ != Mode::Done && mode_ != Mode::Stopped; }
    void malformed() { mode_ = Mode::Stopped; }
    void refuse(std::string why) {
        refusal_ = std::move(why);
        mode_ = Mode::Stopped;
    }

    void step(std::string_view text) {
        std::size_t i = 0;
        while (i < text.size() && going()) {
            switch (mode_) {
            case Mode::Between:
                between(text[i++]);
                break;
            case Mode::String: {
                // To the next quote or backslash, the bytes between kept or not.
                std::size_t end = i;
                while (end < text.size() && text[end] != '"' && text[end] != '\\') {
                    const void* quote = std::memchr(text.data() + end, '"', text.size() - end);
                    const std::size_t stop = quote ? static_cast<std::size_t>(static_cast<const char*>(quote) - text.data())
                                                   : text.size();
                    const void* slash = std::memchr(text.data() + end, '\\', stop - end);
                    end = slash ? static_cast<std::size_t>(static_cast<const char*>(slash) - text.data()) : stop;
                }
                keepBytes(text.substr(i, end - i));
                i = end;
                if (i == text.size()) break;
                if (text[i++] == '"') {
                    endString();
                } else {
                    mode_ = Mode::Escape;
                }
                break;
            }
            case Mode::Escape:
                escaped(text[i++]);
                break;
            case Mode::Unicode:
                hexDigitOfEscape(text[i++]);
                break;
            case Mode::Literal: {
                const char c = text[i];
                if (c == ',' || c == ']' || c == '}' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                    mode_ = Mode::Between;
                    afterValue();
                } else {
                    ++i;
                }
                break;
            }
            case Mode::Done:
            case Mode::Stopped:
                return;
            }
        }
    }

    void between(char c) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return;
        switch (expect_) {
        case Expect::ValueOrClose:
            if (c == ']') return close(false);
            [[fallthrough]];
        case Expect::Value:
            valueStarts(c);
            if (c == '{' || c == '[') return open(c == '{');
            if (c == '"') return startString(false);
            if (c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
                if (depth_ == 0) return malformed();  // not a glTF document
                mode_ = Mode::Literal;
                return;
            }
            return malformed();
        case Expect::KeyOrClose:
            if (c == '}') return close(true);
            [[fallthrough]];
        case Expect::Key:
            if (c == '"') return startString(true);
            return malformed();
        case Expect::Colon:
            if (c != ':') return malformed();
            expect_ = Expect::Value;
            return;
        case Expect::CommaOrClose:
            if (c == ',') {
                expect_ = objects_[depth_] ? Expect::Key : Expect::Value;
                return;
            }
            if (c == '}' || c == ']') return close(c == '}');
            return malformed();
        }
    }

    // A value begins where the parser keeps the last of a key given twice:
    // a top-level "buffers" or "images" list starts anew, and so do an
    // element's uri, the asset's version and the required extensions.
    void valueStarts(char c) {
        if (depth_ == 1) {
            list_ = rootKey_ == "buffers" ? 0 : rootKey_ == "images" ? 1 : -1;
            if (list_ >= 0) lists_[static_cast<std::size_t>(list_)] = UriList{{}, {}, {}, ++keysMet_};
            if (rootKey_ == "asset") version_ = Version::None;
            if (rootKey_ == "extensionsRequired") compressed_ = false;
            for (std::size_t i = 0; i < kGltfListsKeptAsObjectsInFirstVersion.size(); ++i)
                if (rootKey_ == kGltfListsKeptAsObjectsInFirstVersion[i]) listIsObject_[i] = c == '{';
        }
        if (depth_ == 2 && inAsset() && assetKey_ == "version") version_ = Version::None;
        if (depth_ == 3 && inElement_ && elementKey_ == "uri") elementUri_ = Uri{};
    }

    // Inside the top-level "asset" object, at its own level.
    bool inAsset() const { return depth_ == 2 && objects_[2] && rootKey_ == "asset"; }

    bool unreadKind() const {
        if (compressed_ || version_ == Version::First) return true;
        if (version_ == Version::Later) return false;
        return std::find(listIsObject_.begin(), listIsObject_.end(), true) != listIsObject_.end();
    }

    void open(bool object) {
        if (depth_ == 0 && !object) return malformed();  // not a glTF document
        if (depth_ == kModelMaxNesting)
            return refuse("glTF nested too deep: more than " + std::to_string(kModelMaxNesting) + " levels");
        objects_[++depth_] = object;
        if (depth_ == 1) rootKey_.clear();
        if (depth_ == 2) {
            inList_ = !object && list_ >= 0;
            assetKey_.clear();
        }
        if (depth_ == 3) {
            inElement_ = inList_ && object;
            elementKey_.clear();
            elementUri_ = Uri{};
        }
        expect_ = object ? Expect::KeyOrClose : Expect::ValueOrClose;
    }

    void close(bool object) {
        if (depth_ == 0 || objects_[depth_] != object) return malformed();
        if (depth_ == 3 && inElement_) take(lists_[static_cast<std::size_t>(list_)], elementUri_);
        if (depth_ == 3) inElement_ = false;
        if (depth_ == 2) inList_ = false;
        --depth_;
        afterValue();
    }

    void afterValue() {
        if (depth_ == 0) {
            mode_ = Mode::Done;
            return;
        }
        expect_ = Expect::CommaOrClose;
    }

    void startString(bool key) {
        isKey_ = key;
        kept_.clear();
        overflow_ = false;
        dataUri_ = false;
        pendingHigh_ = 0;
        keep_ = Keep::Nothing;
        if (key && depth_ == 1) keep_ = Keep::RootKey;
        if (key && depth_ == 3 && inElement_) keep_ = Keep::ElementKey;
        if (!key && depth_ == 3 && inElement_ && elementKey_ == "uri") keep_ = Keep::Uri;
        if (inAsset()) keep_ = key ? Keep::AssetKey : assetKey_ == "version" ? Keep::Version : Keep::Nothing;
        if (!key && depth_ == 2 && !objects_[2] && rootKey_ == "extensionsRequired") keep_ = Keep::Extension;
        mode_ = Mode::String;
    }

    std::size_t keepLimit() const { return keep_ == Keep::Uri ? kMaxReferenceUriBytes : kMaxKeyBytes; }

    void keepBytes(std::string_view bytes) {
        if (keep_ == Keep::Nothing || overflow_ || dataUri_ || bytes.empty()) return;
        if (kept_.size() + bytes.size() > keepLimit()) {
            kept_.append(bytes.substr(0, keepLimit() - kept_.size()));
            overflow_ = true;
        } else {
            kept_.append(bytes);
        }
        // An embedded buffer or image is passed over from its "data:" on.
        if (keep_ == Keep::Uri && kept_.size() >= 5 && isDataUri(kept_)) dataUri_ = true;
    }

    void keepCode(std::uint32_t code) {
        std::string bytes;
        appendUtf8(bytes, code);
        keepBytes(bytes);
    }

    void escaped(char c) {
        mode_ = Mode::String;
        if (pendingHigh_ != 0 && c != 'u') return malformed();  // half a surrogate pair
        switch (c) {
        case '"': return keepBytes("\"");
        case '\\': return keepBytes("\\");
        case '/': return keepBytes("/");
        case 'b': return keepBytes("\b");
        case 'f': return keepBytes("\f");
        case 'n': return keepBytes("\n");
        case 'r': return keepBytes("\r");
        case 't': return keepBytes("\t");
        case 'u':
            mode_ = Mode::Unicode;
            unicode_ = 0;
            unicodeDigits_ = 0;
            return;
        default:
            return malformed();
        }
    }

    void hexDigitOfEscape(char c) {
        const int digit = hexDigitValue(c);
        if (digit < 0) return malformed();
        unicode_ = unicode_ * 16 + static_cast<std::uint32_t>(digit);
        if (++unicodeDigits_ < 4) return;
        mode_ = Mode::String;
        if (pendingHigh_ != 0) {
            if (unicode_ < 0xDC00 || unicode_ > 0xDFFF) return malformed();
            keepCode(0x10000 + ((pendingHigh_ - 0xD800) << 10) + (unicode_ - 0xDC00));
            pendingHigh_ = 0;
        } else if (unicode_ >= 0xD800 && unicode_ <= 0xDBFF) {
            pendingHigh_ = unicode_;
        } else if (unicode_ >= 0xDC00 && unicode_ <= 0xDFFF) {
            malformed();
        } else {
            keepCode(unicode_);
        }
    }

    void endString() {
        mode_ = Mode::Between;
        if (pendingHigh_ != 0) return malformed();
        const bool fits = !overflow_;
        switch (keep_) {
        case Keep::RootKey:
            rootKey_ = fits ? kept_ : std::string();
            break;
        case Keep::ElementKey:
            elementKey_ = fits ? kept_ : std::string();
            break;
        case Keep::Uri:
            elementUri_ = Uri{dataUri_ ? std::string() : kept_, true, !dataUri_ && !fits};
            break;
        case Keep::AssetKey:
            assetKey_ = fits ? kept_ : std::string();
            break;
        case Keep::Version:
            // One cut short still shows whether it starts with "1.".
            version_ = isFirstGltfVersion(kept_) ? Version::First : Version::Later;
            break;
        case Keep::Extension:
            if (fits && isMeshCompressionExtension(kept_)) compressed_ = true;
            break;
        case Keep::Nothing:
            break;
        }
        if (isKey_) {
            expect_ = Expect::Colon;
        } else {
            afterValue();
        }
    }

    // The element's uri, as the parser ends up with it, goes on its list:
    // the file it names, or why it cannot be followed.
    void take(UriList& list, const Uri& uri) {
        if (!uri.given || !list.refusal.empty()) return;
        if (uri.tooLong) {
            list.refusal =
                "glTF refers to a file name longer than " + std::to_string(kMaxReferenceUriBytes) + " bytes";
            return;
        }
        std::string path;
        list.refusal = fileOfUri(uri.text, path);
        // A uri that names the folder itself names no file; the importer says so.
        if (!list.refusal.empty() || path.empty() || !list.seen.insert(path).second) return;
        if (list.files.size() == kMaxGltfReferencedFiles) {
            list.refusal = tooManyFiles();
            return;
        }
        list.files.push_back(std::move(path));
    }

    static std::string tooManyFiles() {
        return "glTF refers to more than " + std::to_string(kMaxGltfReferencedFiles) + " files";
    }

    // The lists the parser keeps, in the order they stand in the text, as
    // one list of files each named once.
    void collect() {
        std::array<const UriList*, 2> kept{&lists_[0], &lists_[1]};
        if (kept[1]->order < kept[0]->order) std::swap(kept[0], kept[1]);
        for (const UriList* list : kept) {
            if (!list->refusal.empty()) return refuse(list->refusal);
            for (const std::string& path : list->files) {
                if (!seen_.insert(path).second) continue;
                if (files_.size() == kMaxGltfReferencedFiles) return refuse(tooManyFiles());
                files_.push_back(path);
            }
        }
    }

    const std::atomic<bool>* cancel_;
    bool cancelled_ = false;
    std::size_t markSeen_ = 0;
    Mode mode_ = Mode::Between;
    Expect expect_ = Expect::Value;
    std::size_t depth_ = 0;
    std::array<bool, kModelMaxNesting + 1> objects_{};  // by level: an object, not an array
    std::string rootKey_;
    std::string assetKey_;  // the asset's key being read
    std::string elementKey_;
    bool inList_ = false;
    bool inElement_ = false;
    // The string being read.
    bool isKey_ = false;
    Keep keep_ = Keep::Nothing;
    std::string kept_;
    bool overflow_ = false;
    bool dataUri_ = false;
    std::uint32_t unicode_ = 0;
    int unicodeDigits_ = 0;
    std::uint32_t pendingHigh_ = 0;
    std::array<UriList, 2> lists_{};  // "buffers", "images"
    int list_ = -1;                   // the list the top-level value being read is, if any
    std::size_t keysMet_ = 0;
    Uri elementUri_;
    // What says the document is of a kind the importer does not read: the
    // last of each key given twice.
    Version version_ = Version::None;  // of the asset, when an object, and a string
    std::array<bool, kGltfListsKeptAsObjectsInFirstVersion.size()> listIsObject_{};
    bool compressed_ = false;  // extensionsRequired names a mesh compression
    std::string refusal_;
    std::vector<std::string> files_;
    std::set<std::string> seen_;
};

} // namespace

std::string percentDecodedUri(std::string_view uri) {
    // A digit that is not hexadecimal counts as 0, as the importer reads it.
    const auto nibble = [](char c) { return std::max(hexDigitValue(c), 0); };
    std::string out;
    out.reserve(uri.size());
    for (std::size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '+') {
            out.push_back(' ');
        } else if (uri[i] == '%' && i + 2 < uri.size()) {
            out.push_back(static_cast<char>(nibble(uri[i + 1]) * 16 + nibble(uri[i + 2])));
            i += 2;
        } else {
            out.push_back(uri[i]);
        }
    }
    return out;
}

namespace {
std::string fileOfUri(const std::string& uri, std::string& path) {
    path.clear();
    if (uri.empty() || isDataUri(uri)) return {};
    const std::string outside = "glTF refers to " + uri + ", not a file beside it";
    if (hasScheme(uri)) return outside;
    const std::string decoded = percentDecodedUri(uri);
    if (decoded.find('\0') != std::string::npos || (!decoded.empty() && decoded.front() == '/')) return outside;
    std::size_t start = 0;
    while (start <= decoded.size()) {
        std::size_t end = decoded.find('/', start);
        if (end == std::string::npos) end = decoded.size();
        const std::string_view part(decoded.data() + start, end - start);
        if (part == "..") {
            path.clear();
            return outside;
        }
        if (!part.empty() && part != ".") {
            if (!path.empty()) path += '/';
            path += part;
        }
        start = end + 1;
    }
    return {};
}
} // namespace

GltfReferences gltfReferencesOfText(std::string_view json, const std::atomic<bool>* cancel) {
    ReferenceScanner scanner(cancel);
    scanner.feed(json);
    return scanner.finish();
}

GltfReferences gltfReferencesOfFile(const std::filesystem::path& file, const std::atomic<bool>* cancel) {
    GltfReferences out;
    std::string refusal;
    const RegularFile opened = openRegularFile(file, refusal);
    if (!opened.fd.valid()) {
        out.refusal = "Cannot open the glTF file: " +
                      (refusal.empty() ? std::generic_category().message(errno) : refusal);
        return out;
    }
    if (opened.size > kModelImportBudget) {
        out.refusal = "glTF file beyond the import budget of " + std::to_string(kModelImportBudget >> 20) + " MiB";
        return out;
    }
    // Read once, a slice at a time, never past the size it had when opened.
    ReferenceScanner scanner(cancel);
    std::string slice(std::min<std::uint64_t>(opened.size, kSliceBytes), '\0');
    for (std::uint64_t offset = 0; offset < opened.size;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(slice.size(), opened.size - offset));
        const std::int64_t got = readFileAt(opened.fd.get(), slice.data(), want, offset);
        if (got < 0) {
            out.refusal = "Cannot read the glTF file: " + std::generic_category().message(errno);
            return out;
        }
        if (got == 0) break;
        offset += static_cast<std::uint64_t>(got);
        if (!scanner.feed(std::string_view(slice.data(), static_cast<std::size_t>(got)))) break;
    }
    return scanner.finish();
}

} // namespace halvek
