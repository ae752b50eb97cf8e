// The two output streams every command of halvek-cli writes to.
#pragma once

#include <ostream>

namespace halvek::cli {

struct CliIo {
    std::ostream& out;
    std::ostream& err;
};

// The program's exit codes.
enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 1,
    kExitFailure = 2,
    kExitConflict = 3,
};

} // namespace halvek::cli
