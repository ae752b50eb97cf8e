// Refusal and success texts of model imports.
#include "editor/world/ModelRefusal.h"

#include <string_view>

namespace halvek {

namespace {

// The importer's text with every mention of the file's path taken out, and the
// separators it leaves at the ends.
std::string withoutPath(std::string message, const std::string& path) {
    // An empty path is skipped because find("") matches at the same position every time, and
    // erasing zero characters would never move the search on.
    if (!path.empty()) {
        // The search resumes where the erased text was, since everything after it has shifted
        // left.
        for (std::size_t at = message.find(path); at != std::string::npos; at = message.find(path, at))
            message.erase(at, path.size());
    }
    while (!message.empty() && (message.back() == ' ' || message.back() == ':')) message.pop_back();
    while (!message.empty() && (message.front() == ' ' || message.front() == ':')) message.erase(0, 1);
    // The text in front says it was refused already.
    constexpr std::string_view kRefused = "model refused: ";
    // The prefix is removed only after trimming, so a leading ": " left by the erased path does
    // not hide it.
    if (message.starts_with(kRefused)) message.erase(0, kRefused.size());
    return message;
}

struct Reason {
    std::string_view marker;  // found in the importer's text
    std::string_view words;
};

// In the order they are tried: the first whose marker the text holds.
constexpr Reason kReasons[] = {
    {"beyond the import budget", "it is larger than the editor imports; simplify it or split it into parts"},
    {"of processor time", "its import needs more processor time than the editor allows; simplify it or split it "
                          "into parts"},
    {"the import worker is not run", "the import worker or a folder it lies in could be changed by another user"},
    {"needs more than", "it needs more memory to import than the editor allows; simplify it or split it into parts"},
    {"took longer than", "its import took too long; simplify it or split it into parts"},
    {"is not beside the editor", "the import worker is missing; put halvek-import-worker back beside the editor"},
    {"cannot start", "the import worker cannot start"},
    {"stopped from outside", "its import was stopped from outside; try again"},
    {"the importer crashed", "the importer crashed on it; the file may be damaged"},
    {"the importer ended on signal", "the importer ended itself on it; the file may be damaged"},
    {"the importer's answer was refused", "the importer's answer could not be taken; the file may be damaged"},
    {"the importer failed", "the importer stopped on it; the file may be damaged"},
    {"glTF 1.0 file", "it is a glTF 1.0 file, which the editor does not read; export it again as glTF 2.0"},
    {"meshes compressed with", "its meshes are compressed (Draco or meshopt), which the editor does not read; "
                               "export it again without mesh compression"},
    {"more triangle corners than the file has bytes",
     "a polygon of it has more corners than the editor splits for a file of its size; triangulate it when "
     "exporting"},
    {"nested too deep", "its node tree is nested too deep; flatten the hierarchy when exporting it"},
    {"not a file beside it", "it refers to a file outside its folder; keep its buffers and images in its folder or "
                             "below it"},
    {"leads outside its folder", "it refers to a file outside its folder; keep its buffers and images in its folder "
                                 "or below it"},
    {"missing beside it", "a file it refers to is missing; put it back beside the model"},
    {"which is not a regular file", "a file it refers to is not a regular file"},
    {"which cannot be read", "a file it refers to cannot be read"},
    {"refers to more than", "it refers to more files than the editor copies with a model"},
    {"No triangle mesh", "it holds no triangle mesh; export it with its meshes"},
    {"Unsupported mesh format", "this is not a model file the editor reads (glTF, GLB, FBX or OBJ)"},
    {"File not found", "the file is gone"},
    {"Cannot open", "the file cannot be read"},
    {"open failed", "the file cannot be read"},
    {"Asset empty", "the file is empty"},
};

} // namespace

// Markers are matched against the importer's full text, but the detail shown is that text with the
// path taken out. Example: file /p/a.obj with the message "Cannot open /p/a.obj" gives "Model not
// imported: a.obj: the file cannot be read (Cannot open)".
std::string modelRefusalText(const std::filesystem::path& file, const std::string& importerMessage) {
    const std::string detail = withoutPath(importerMessage, file.string());
    // Used when no marker matches.
    std::string_view words = "the file is damaged or cut short; export it again";
    // The first match in table order wins, so for a text holding more than one marker, the earlier
    // entry decides the wording.
    for (const Reason& reason : kReasons) {
        if (importerMessage.find(reason.marker) != std::string::npos) {
            words = reason.words;
            break;
        }
    }
    std::string text = "Model not imported: " + file.filename().string() + ": " + std::string(words);
    // When nothing is left of the importer's text once the path and separators are removed, no
    // parenthesis is added.
    if (!detail.empty()) text += " (" + detail + ")";
    return text;
}

// Only exactly 1 takes the singular; 0 reads "0 triangles".
std::string modelImportedText(const std::string& entityName, std::size_t triangles) {
    return "Model imported as entity " + entityName + " | " + std::to_string(triangles) +
           (triangles == 1 ? " triangle" : " triangles");
}

} // namespace halvek
