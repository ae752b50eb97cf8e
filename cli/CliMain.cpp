// Argument matching and dispatch of halvek-cli.
#include "cli/CliMain.h"

#include "cli/DoctorCommands.h"
#include "cli/SceneCommands.h"

#include <algorithm>
#include <ostream>

namespace halvek::cli {

void printUsage(std::ostream& out) {
    out << "Halvek Engine CLI\n"
           "Commands:\n"
           "  doctor [--json]\n"
           "  project info [--json]\n"
           "  scene create <file> <scene-name>\n"
           "  scene validate <file> [--json]\n"
           "  scene list <file> [--json]\n"
           "  scene add <file> <entity>\n"
           "  scene remove <file> <entity>\n"
           "  scene set-pos <file> <entity> <x> <y> <z>\n";
}

int runCli(const std::vector<std::string>& args, const GpuProbe& probe, CliIo io,
           const platform::ConfinementProbe& confinement) {
    // No words at all asks for help: usage goes to stdout with exit 0, unlike an unmatched
    // command, which exits 1.
    if (args.empty()) {
        printUsage(io.out);
        return kExitOk;
    }
    // --json counts wherever it stands among the words; commands without a JSON form ignore it.
    const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
    const std::size_t n = args.size();
    const std::string& first = args[0];
    // second is a copy that is empty when only one word was given, so the comparisons below need
    // no length check.
    const std::string second = n >= 2 ? args[1] : std::string();

    // Words after doctor other than --json are ignored.
    if (first == "doctor") return cmdDoctor(json, probe, confinement, io);
    if (first == "project" && second == "info" && n >= 2) return cmdProjectInfo(json, io);
    if (first == "scene") {
        // Each count includes scene and the subcommand; set-pos, for example, needs 7 words: scene
        // set-pos file entity x y z. Extra words are ignored.
        if (second == "create" && n >= 4) return cmdSceneCreate(args[2], args[3], io);
        if (second == "validate" && n >= 3) return cmdSceneValidate(args[2], json, io);
        if (second == "list" && n >= 3) return cmdSceneList(args[2], json, io);
        if (second == "add" && n >= 4) return cmdSceneAdd(args[2], args[3], io);
        if (second == "remove" && n >= 4) return cmdSceneRemove(args[2], args[3], io);
        if (second == "set-pos" && n >= 7) return cmdSceneSetPos(args[2], args[3], args[4], args[5], args[6], io);
    }
    // Any unmatched form, including a scene subcommand with too few words, ends here with usage
    // and exit 1.
    printUsage(io.out);
    return kExitUsage;
}

} // namespace halvek::cli
