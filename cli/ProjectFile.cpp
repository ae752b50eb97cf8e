// Reader of the game's project file.
#include "cli/ProjectFile.h"

#include <fstream>
#include <stdexcept>

namespace halvek::cli {
namespace {

// One line without its line feed, and without a carriage return just before it.
// A carriage return that ends a last line without a line feed is part of it.
bool readLine(std::istream& in, std::string& line) {
    if (!std::getline(in, line)) return false;
    if (!in.eof() && !line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

} // namespace

ProjectFile loadProject(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open project: " + path);
    std::string line;
    const bool haveHeader = readLine(in, line);
    // A folder opens here but cannot be read: it is no file to open, not an empty one.
    if (in.bad()) throw std::runtime_error("Cannot open project: " + path);
    if (!haveHeader || line != "FWPROJECT 1") throw std::runtime_error("Invalid project header: " + path);
    ProjectFile project;
    while (readLine(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        project.emplace(line.substr(0, eq), line.substr(eq + 1)); // emplace keeps the first value
    }
    return project;
}

} // namespace halvek::cli
