// halvek-cli: Vulkan check, project information and scene file commands.
#include "cli/CliMain.h"

#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return halvek::cli::runCli(args, halvek::probeVulkanGpus, {std::cout, std::cerr});
}
