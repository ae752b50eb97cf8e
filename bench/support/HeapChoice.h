// The benchmarks' choice of heap settings, from HALVEK_BENCH_HEAP, made
// before any thread takes memory: "default" keeps the heap's defaults
// whatever the device, "one" sets the one heap alone, "cpu" sets all that a
// CPU device is given at once, and anything else leaves it to the device,
// as the editor has it. A run of each side shows what the settings cost or
// bring.
#pragma once

#include <cstdlib>
#include <string>

#include "render/vulkan/DriverWorkingMemory.h"

namespace halvek::bench {

// The choice's name, as the benchmarks print it beside their figures.
inline std::string chooseHeap() {
    const char* choice = std::getenv("HALVEK_BENCH_HEAP");
    const std::string name = choice != nullptr ? choice : "";
    if (name == "default") settleHeap(HeapSettings{});
    if (name == "one") settleHeap(HeapSettings{.oneHeap = true});
    if (name == "cpu") settleHeap(heapSettingsFor(VK_PHYSICAL_DEVICE_TYPE_CPU));
    return name == "default" || name == "one" || name == "cpu" ? name : "device";
}

} // namespace halvek::bench
