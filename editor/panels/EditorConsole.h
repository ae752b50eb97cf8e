// The console's commands: one entered line is echoed into the history and run.
#pragma once

#include <string>

namespace halvek {

struct EditorState;

namespace EditorConsole {

// Trims the line; an empty one is ignored. Otherwise echoes "> " + line, runs
// the command named by its first word (case-insensitive, English or Czech) and
// adds its answer to the history. A command that fails shows its failure on the
// status line and in the history; nothing escapes.
void execute(EditorState& state, std::string line);

inline constexpr const char* kHelpLine =
    "save | play | stop | playerstart | entity <name> | terrain | focus | package | export | clear";

} // namespace EditorConsole
} // namespace halvek
