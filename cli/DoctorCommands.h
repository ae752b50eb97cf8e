// `doctor` (Vulkan and project-file check) and `project info`.
#pragma once

#include "cli/CliIo.h"
#include "platform/vkprobe/GpuProbe.h"

namespace halvek::cli {

int cmdDoctor(bool json, const GpuProbe& probe, CliIo io);
int cmdProjectInfo(bool json, CliIo io);

} // namespace halvek::cli
