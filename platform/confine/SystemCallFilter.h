// The seccomp program restrictSystemCalls() applies, built without applying
// it: a test runs it over calls of its own making, whatever gates the
// running kernel has.
#pragma once

#include <vector>

#include <linux/filter.h>

namespace halvek::platform {

// The filter's classic BPF program (see SystemCallFilter.cpp for what it
// lets through, refuses and ends), for the calling process: the calls a
// process may aim at itself name this one.
std::vector<sock_filter> buildFilter();

} // namespace halvek::platform
