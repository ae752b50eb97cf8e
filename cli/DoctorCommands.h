// `doctor` (Vulkan, project-file and import-worker confinement check) and
// `project info`.
#pragma once

#include "cli/CliIo.h"
#include "platform/confine/ProcessConfinement.h"
#include "platform/vkprobe/GpuProbe.h"

namespace halvek::cli {

// The confinement line warns only: models are imported all the same.
int cmdDoctor(bool json, const GpuProbe& probe, const platform::ConfinementProbe& confinement, CliIo io);
int cmdProjectInfo(bool json, CliIo io);

} // namespace halvek::cli
