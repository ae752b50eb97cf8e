// The scene file commands of halvek-cli: create, validate, list, add, remove, set-pos.
#pragma once

#include "cli/CliIo.h"
#include "engine/scene/Scene.h"

#include <cstddef>
#include <string>
#include <vector>

namespace halvek::cli {

int cmdSceneCreate(const std::string& file, const std::string& sceneName, CliIo io);
int cmdSceneValidate(const std::string& file, bool json, CliIo io);
int cmdSceneList(const std::string& file, bool json, CliIo io);
int cmdSceneAdd(const std::string& file, const std::string& entityName, CliIo io);
int cmdSceneRemove(const std::string& file, const std::string& entityName, CliIo io);
// Coordinates are given as texts, each one number as C's strtof reads it and
// nothing after it ("5junk" fails, naming the coordinate: "x is not a number:
// 5junk", "z is out of range: 1e999"); they are converted in the order z, y, x
// before the file is touched.
int cmdSceneSetPos(const std::string& file, const std::string& entityName, const std::string& x,
                   const std::string& y, const std::string& z, CliIo io);

// The first entity whose name equals `name` byte for byte, or null.
Entity* findEntityByName(Scene& scene, const std::string& name);
// Erases every entity of the name in one stable pass; returns how many went.
std::size_t removeEntitiesByName(std::vector<Entity>& entities, const std::string& name);

} // namespace halvek::cli
