// Whether the import worker program may be run. The editor hands it every
// model it imports and runs it as this user, so whoever could change the
// program, or swap it or a folder on its way, would run code as this user:
// it is trusted only as the MCP bridge's folders are.
#pragma once

#include <filesystem>
#include <string>

namespace halvek {

// Why `program` must not be run, empty when it may: the program (links
// followed) must be a regular file of this user or root that neither its
// group nor others may write (as the bridge's own folders), and neither its
// folder nor any folder above it, on the path as given or on the path its
// links lead to, may belong to another user (root aside) or be writable by
// others without the sticky bit. The message names the
// file or folder and the fix, as the bridge's refusals do, for example
// "/opt/halvek/bin is writable by others without the sticky bit; chmod o-w it".
std::string importWorkerTrustProblem(const std::filesystem::path& program);

} // namespace halvek
