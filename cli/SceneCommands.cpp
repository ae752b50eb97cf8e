// The scene file commands of halvek-cli. Each command reads the whole file,
// changes the scene in memory and writes it back with the scene writer's safe
// save as its last step, so a failure leaves the file as it was.
#include "cli/SceneCommands.h"

#include "cli/JsonText.h"
#include "cli/TerminalText.h"
#include "engine/core/NumberParse.h"
#include "engine/scene/SceneFile.h"

#include <algorithm>
#include <exception>
#include <filesystem>

namespace halvek::cli {
namespace {

// Runs a command body; an error becomes its message on stderr and exit code 2.
template <typename Body>
int guarded(CliIo io, Body&& body) {
    // Only std::exception and its subclasses are caught; the body's own return values, conflict
    // codes included, pass through unchanged.
    try {
        return body();
    } catch (const std::exception& e) {
        io.err << terminalText(e.what()) << "\n";
        return kExitFailure;
    }
}

} // namespace

// The pointer points into scene.entities(); cmdSceneAdd only tests it before createEntity, and
// cmdSceneSetPos writes through it before saving, with no change in between.
Entity* findEntityByName(Scene& scene, const std::string& name) {
    for (Entity& e : scene.entities())
        if (e.name == name) return &e;
    return nullptr;
}

std::size_t removeEntitiesByName(std::vector<Entity>& entities, const std::string& name) {
    // The count is a size difference, so every duplicate of the name counts: three equal names
    // give 3.
    const auto before = entities.size();
    entities.erase(std::remove_if(entities.begin(), entities.end(), [&](const Entity& e) { return e.name == name; }),
                   entities.end());
    return before - entities.size();
}

int cmdSceneCreate(const std::string& file, const std::string& sceneName, CliIo io) {
    return guarded(io, [&] {
        const std::filesystem::path path(file);
        // symlink_status: a dangling link is an entry that exists, too.
        if (std::filesystem::exists(std::filesystem::symlink_status(path))) {
            // An existing entry of any kind is a conflict, exit 3, and nothing is written.
            io.err << "Scene already exists: " << terminalText(file) << "\n";
            return int(kExitConflict);
        }
        // The save makes missing folders itself, one at a time along trusted
        // links, and none where another user's link leads.
        saveScene(Scene(sceneName), path);
        io.out << "[OK] Created scene: " << terminalText(sceneName) << " -> " << terminalText(file) << "\n";
        return int(kExitOk);
    });
}

// Validate does not use guarded, because in JSON mode a failure is itself a JSON answer on stdout
// rather than a message on stderr.
int cmdSceneValidate(const std::string& file, bool json, CliIo io) {
    try {
        // Whatever loadScene throws, a missing file included, counts as invalid with exit 2.
        const Scene scene = loadScene(file);
        if (json)
            io.out << "{\"ok\":true,\"scene\":\"" << jsonEscape(scene.name()) << "\",\"entities\":"
                   << scene.entities().size() << "}\n";
        else
            io.out << "[OK] Scene valid: " << terminalText(scene.name()) << " entities=" << scene.entities().size()
                   << "\n";
        return kExitOk;
    } catch (const std::exception& e) {
        if (json)
            io.out << "{\"ok\":false,\"error\":\"" << jsonEscape(e.what()) << "\"}\n";
        else
            io.err << terminalText(e.what()) << "\n";
        return kExitFailure;
    }
}

int cmdSceneList(const std::string& file, bool json, CliIo io) {
    return guarded(io, [&] {
        const Scene scene = loadScene(file);
        if (json) {
            io.out << "{\"scene\":\"" << jsonEscape(scene.name()) << "\",\"entities\":[";
            bool first = true;
            for (const Entity& e : scene.entities()) {
                const auto& p = e.transform.position;
                // JSON positions go through formatJsonNumber, so an infinite or NaN coordinate
                // becomes null and the line stays valid JSON; the text form below prints inf or
                // nan instead.
                io.out << (first ? "" : ",") << "{\"id\":" << e.id << ",\"name\":\"" << jsonEscape(e.name)
                       << "\",\"position\":[" << formatJsonNumber(p.x) << "," << formatJsonNumber(p.y) << ","
                       << formatJsonNumber(p.z) << "]}";
                first = false;
            }
            io.out << "]}\n";
        } else {
            io.out << "Scene: " << terminalText(scene.name()) << "\n";
            for (const Entity& e : scene.entities()) {
                const auto& p = e.transform.position;
                // Fields are tab-separated: id, name, then x, y and z joined by commas, as in
                // 1<tab>crate<tab>0,1.5,-2.
                io.out << e.id << "\t" << terminalText(e.name) << "\t" << formatNumber(p.x) << "," << formatNumber(p.y)
                       << "," << formatNumber(p.z) << "\n";
            }
        }
        return int(kExitOk);
    });
}

int cmdSceneAdd(const std::string& file, const std::string& entityName, CliIo io) {
    return guarded(io, [&] {
        Scene scene = loadScene(file);
        // Add refuses a name that is already present with exit 3, before the file is rewritten.
        if (findEntityByName(scene, entityName)) {
            io.err << "Entity already exists: " << terminalText(entityName) << "\n";
            return int(kExitConflict);
        }
        scene.createEntity(entityName);
        saveScene(scene, file);
        io.out << "[OK] Added entity: " << terminalText(entityName) << "\n";
        return int(kExitOk);
    });
}

int cmdSceneRemove(const std::string& file, const std::string& entityName, CliIo io) {
    return guarded(io, [&] {
        Scene scene = loadScene(file);
        // Every entity of the name is removed at once; when none is found the result is exit 3 and
        // the file is not rewritten.
        if (removeEntitiesByName(scene.entities(), entityName) == 0) {
            io.err << "Entity not found: " << terminalText(entityName) << "\n";
            return int(kExitConflict);
        }
        saveScene(scene, file);
        io.out << "[OK] Removed entity: " << terminalText(entityName) << "\n";
        return int(kExitOk);
    });
}

int cmdSceneSetPos(const std::string& file, const std::string& entityName, const std::string& xText,
                   const std::string& yText, const std::string& zText, CliIo io) {
    return guarded(io, [&] {
        // All three numbers are read before the scene is loaded, so a bad coordinate fails with
        // exit 2 without opening the file; z goes first, so when both x and z are bad, z's error
        // is the one shown.
        const float z = num::toFloat(zText);
        const float y = num::toFloat(yText);
        const float x = num::toFloat(xText);
        Scene scene = loadScene(file);
        // Only the first entity of the name is moved; later duplicates keep their positions.
        Entity* entity = findEntityByName(scene, entityName);
        if (!entity) {
            io.err << "Entity not found: " << terminalText(entityName) << "\n";
            return int(kExitConflict);
        }
        entity->transform.position = {x, y, z};
        saveScene(scene, file);
        // The echo prints the parsed floats, not the given texts, so 1.0000001 shows as 1.
        io.out << "[OK] " << terminalText(entityName) << " position=" << formatNumber(x) << "," << formatNumber(y)
               << "," << formatNumber(z) << "\n";
        return int(kExitOk);
    });
}

} // namespace halvek::cli
