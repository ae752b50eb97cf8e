// The console's command table.
#include "editor/panels/EditorConsole.h"

#include <cctype>
#include <exception>

#include "editor/commands/SceneCommands.h"
#include "editor/panels/ViewportFocus.h"
#include "editor/play/PlayMode.h"
#include "editor/project/PackageWindow.h"
#include "editor/project/SceneExport.h"
#include "editor/state/EditorState.h"
#include "editor/world/TerrainEditing.h"

namespace halvek::EditorConsole {

namespace {
// Bytes go through unsigned char: UTF-8 text has bytes above 127.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
// Lowers one byte at a time, so a multi-byte UTF-8 letter is not case-folded as a whole.
char toLower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Example: "  save  " gives begin 2 and end 6, which yields "save". An all-space string ends with
// begin == end and yields "".
std::string trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// The material is set before regenerateTerrain runs. The new entity is selected before focusing,
// so the viewport moves to the new terrain.
void createTerrain(EditorState& state) {
    Entity& entity = state.scene.createEntity("Terrain");
    entity.terrain = TerrainComponent{};
    MaterialComponent material;
    material.baseColor = glm::vec4(0.24f, 0.31f, 0.18f, 1.0f);
    material.roughness = 0.92f;
    material.metallic = 0.0f;
    material.emissive = 0.0f;
    entity.material = material;
    state.selectedEntityId = entity.id;
    regenerateTerrain(state, entity);
    focusViewportOnSelection(state);
}

// Runs one command; false for a word that names none.
bool run(EditorState& state, const std::string& command, const std::string& rest) {
    // help and clear return before the shared tail below, so neither copies the status line into
    // the history. Otherwise clear would leave the old status as the history's first line.
    if (command == "help" || command == "pomoc") {
        state.consoleLog.emplace_back(kHelpLine);
        return true;
    }
    if (command == "clear") {
        state.consoleLog.clear();
        return true;
    }
    if (command == "save" || command == "uloz") {
        // The status is set only after the write returns. If writeAuthoredScene throws, execute
        // reports the exception instead of "Scene saved".
        writeAuthoredScene(state, state.scenePath);
        state.statusText = "Scene saved";
    } else if (command == "play" || command == "spustit") {
        startPlayMode(state);
    } else if (command == "stop" || command == "zastavit") {
        stopPlayMode(state);
    } else if (command == "playerstart" || command == "hrac") {
        insertPlayerStart(state);
    } else if (command == "entity" || command == "entita") {
        // Skips the leading spaces of rest; execute has already trimmed the line's end. Example:
        // "entity   Tree" creates "Tree", and "entity" alone creates "New Entity".
        std::size_t start = 0;
        while (start < rest.size() && isSpace(rest[start])) ++start;
        const std::string name = start < rest.size() ? rest.substr(start) : "New Entity";
        state.selectedEntityId = state.scene.createEntity(name).id;
        state.statusText = "Entita vytvořena";
    } else if (command == "terrain" || command == "teren") {
        createTerrain(state);
    } else if (command == "focus" || command == "zamerit") {
        focusViewportOnSelection(state);
    } else if (command == "package" || command == "zabalit") {
        openPackageWindow(state);
    } else if (command == "export") {
        exportScene(state);
    } else {
        return false;
    }
    // The answer logged is the status line as it stands after the command. A command that sets no
    // status therefore repeats the previous message.
    state.consoleLog.push_back(state.statusText);
    return true;
}
} // namespace

// The line is taken by value so it can be trimmed in place.
void execute(EditorState& state, std::string line) {
    line = trimmed(line);
    if (line.empty()) return;
    state.consoleLog.push_back("> " + line);

    // The command word ends at the first whitespace byte. rest keeps its leading whitespace, which
    // only the entity command strips.
    std::size_t wordEnd = 0;
    while (wordEnd < line.size() && !isSpace(line[wordEnd])) ++wordEnd;
    std::string command = line.substr(0, wordEnd);
    // Lowercasing makes "SAVE" run save. The unknown-command message shows the word lowercased.
    for (char& c : command) c = toLower(c);
    const std::string rest = line.substr(wordEnd);

    // Any exception from a command ends in this function. Its what() text, or a fixed message for
    // a non-standard throw, goes to both the status line and the history.
    try {
        if (!run(state, command, rest)) state.consoleLog.push_back("Neznámý příkaz: " + command + ". Napiš help.");
    } catch (const std::exception& e) {
        state.statusText = e.what();
        state.consoleLog.push_back(state.statusText);
    } catch (...) {
        state.statusText = "Příkaz selhal";
        state.consoleLog.push_back(state.statusText);
    }
    // Set after every non-empty line, including unknown commands and failures.
    state.consoleScrollToBottom = true;
}

} // namespace halvek::EditorConsole
