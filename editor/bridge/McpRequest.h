// One bridge request as taken from the inbox: its text read through the
// descriptor that was judged, and what it asks for.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace halvek {

struct OwnedFile;

// What a request asks: the operation, its arguments and the name its answer
// goes under.
struct McpRequest {
    std::string op;
    nlohmann::json args = nlohmann::json::object();
    std::string answerName;
};

// The whole text of the opened request; throws std::runtime_error with the
// failure's words when the file is gone, cannot be read or is larger than a
// request may be (it is then not read past the bound).
std::string readMcpRequestText(const OwnedFile& file);

// What `text` asks; its answer goes under its "request_id" where that can
// name a file, otherwise under `fileStem`, which is also what `answerName` is
// set to before anything can fail, so that a request that cannot be parsed
// still knows where its failure goes. Throws for text nested deeper than
// kMaxJsonNesting (refused before it is parsed), text that is not JSON and
// arguments that are no object.
McpRequest parseMcpRequest(const std::string& text, const std::string& fileStem, std::string& answerName);

} // namespace halvek
