// A SAX walk over glTF JSON that charges each value tinygltf turns into a record.
#include "engine/assets/import/GltfRecordBudget.h"

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/assets/import/GltfDocument.h"

namespace halvek {
namespace {

// A map entry of tinygltf's value maps: the tree node around key and value.
constexpr std::size_t kMapEntryBytes = 64;
// Each value under "extensions" or "extras" is charged as one tinygltf::Value plus the map entry
// around it.
constexpr std::size_t kLooseValueBytes = sizeof(tinygltf::Value) + kMapEntryBytes;

// A frame's role comes from the chain of keys that leads to it. The lights list is found only
// along Root, then the "extensions" object, then the "KHR_lights_punctual" object, then the
// "lights" array.
enum class Role : std::uint8_t {
    Other,
    Root,
    RootExtensions,
    LightsExtension,
    List,   // an array whose elements are records of `record`
    Record, // one record of `record`
};

// There is one frame per open object or array, pushed by open and popped by close.
struct Frame {
    Role role = Role::Other;
    bool array = false;
    bool loose = false;          // inside "extensions" or "extras"
    std::size_t record = 0;      // List: bytes per element
    int kind = -1;               // top-level List and its Records: index into kTopLists
    std::string key;             // objects: the member being read
};

struct Kind {
    const char* name;
    std::size_t bytes;
};
// The document's top-level lists.
const Kind kTopLists[] = {
    {"accessors", sizeof(tinygltf::Accessor)}, {"animations", sizeof(tinygltf::Animation)},
    {"buffers", sizeof(tinygltf::Buffer)},     {"bufferViews", sizeof(tinygltf::BufferView)},
    {"cameras", sizeof(tinygltf::Camera)},     {"images", sizeof(tinygltf::Image)},
    {"materials", sizeof(tinygltf::Material)}, {"meshes", sizeof(tinygltf::Mesh)},
    {"nodes", sizeof(GltfNode) + sizeof(int)}, {"samplers", sizeof(tinygltf::Sampler)},
    {"scenes", sizeof(tinygltf::Scene)},       {"skins", sizeof(tinygltf::Skin)},
    {"textures", sizeof(tinygltf::Texture)},
};
// These are positions in kTopLists ("animations" is 1, "meshes" is 7), so they must follow any
// change to that table's order.
constexpr int kAnimations = 1;
constexpr int kMeshes = 7;

class RecordCounter : public nlohmann::json_sax<nlohmann::json> {
public:
    std::size_t bytes = 0;

    // Every scalar is charged through value(). Objects and arrays are charged by open before their
    // own frame is pushed.
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(false); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    // The key is stored on the enclosing frame and read by open when the value after it is a
    // container. Scalars leave it in place until the next key overwrites it.
    bool key(string_t& name) override {
        stack_.back().key = name;
        return true;
    }
    // A parse error resets the total and stops the walk, so text that is not JSON totals 0.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        bytes = 0;
        return false;
    }

private:
    std::vector<Frame> stack_;

    // Charges a value about to start, by what holds it.
    bool value() {
        // The top-level value has no holder and costs nothing.
        if (stack_.empty()) return true;
        const Frame& parent = stack_.back();
        // Both charges can apply. The lights list lies under the root "extensions", so each light
        // costs sizeof(Light) plus kLooseValueBytes. In "nodes": [{}, {}], each object costs one
        // node record, while scalars inside a Record cost nothing.
        if (parent.role == Role::List) bytes += parent.record;
        if (parent.loose) bytes += kLooseValueBytes;
        return true;
    }

    bool open(bool array) {
        value();
        Frame frame;
        frame.array = array;
        if (stack_.empty()) {
            frame.role = array ? Role::Other : Role::Root;
            stack_.push_back(std::move(frame));
            return true;
        }
        const Frame& parent = stack_.back();
        static const std::string kNoKey;
        // Array elements have no key of their own. Without this, an object inside an array would
        // inherit the array's key and could be taken for "extensions" or a named list.
        const std::string& key = parent.array ? kNoKey : parent.key;
        frame.loose = parent.loose || (!parent.array && (key == "extensions" || key == "extras"));
        if (parent.role == Role::Root && !array && key == "extensions") frame.role = Role::RootExtensions;
        if (parent.role == Role::RootExtensions && !array && key == "KHR_lights_punctual")
            frame.role = Role::LightsExtension;
        if (parent.role == Role::LightsExtension && array && key == "lights") {
            frame.role = Role::List;
            frame.record = sizeof(tinygltf::Light);
        }
        // An array whose name is not in the table keeps the role Other, and nothing in it is
        // charged unless it is loose.
        if (parent.role == Role::Root && array) {
            for (int k = 0; k < static_cast<int>(std::size(kTopLists)); ++k) {
                if (key != kTopLists[k].name) continue;
                frame.role = Role::List;
                frame.record = kTopLists[k].bytes;
                frame.kind = k;
            }
        }
        // A Record carries the List's kind so that its own nested lists know whether they belong
        // to a mesh or an animation.
        if (parent.role == Role::List && !array) {
            frame.role = Role::Record;
            frame.kind = parent.kind;
        }
        if (parent.role == Role::Record && array && !frame.loose) {
            if (parent.kind == kMeshes && key == "primitives") frame.record = sizeof(tinygltf::Primitive);
            if (parent.kind == kAnimations && key == "channels") frame.record = sizeof(tinygltf::AnimationChannel);
            if (parent.kind == kAnimations && key == "samplers") frame.record = sizeof(tinygltf::AnimationSampler);
            if (frame.record != 0) frame.role = Role::List;
        }
        stack_.push_back(std::move(frame));
        return true;
    }

    // The stack's depth follows the JSON nesting, which is bounded before this walk runs.
    bool close() {
        stack_.pop_back();
        return true;
    }
};

} // namespace

std::size_t gltfRecordBytes(std::string_view json) {
    RecordCounter counter;
    // With strict parsing, text after the first JSON value counts as a parse error, so the total
    // is 0 in that case too.
    nlohmann::json::sax_parse(json.begin(), json.end(), &counter, nlohmann::json::input_format_t::json, true);
    return counter.bytes;
}

} // namespace halvek
