// Argument matching and dispatch of halvek-cli.
#pragma once

#include "cli/CliIo.h"
#include "platform/confine/ProcessConfinement.h"
#include "platform/vkprobe/GpuProbe.h"

#include <string>
#include <vector>

namespace halvek::cli {

void printUsage(std::ostream& out);

// Runs one command for the words after the program name; returns the exit
// code. `confinement` tells what the import workers' confinement has.
int runCli(const std::vector<std::string>& args, const GpuProbe& probe, CliIo io,
           const platform::ConfinementProbe& confinement = platform::probeConfinement);

} // namespace halvek::cli
