// Argument matching and dispatch of halvek-cli.
#pragma once

#include "cli/CliIo.h"
#include "platform/vkprobe/GpuProbe.h"

#include <string>
#include <vector>

namespace halvek::cli {

void printUsage(std::ostream& out);

// Runs one command for the words after the program name; returns the exit code.
int runCli(const std::vector<std::string>& args, const GpuProbe& probe, CliIo io);

} // namespace halvek::cli
