// Turning a user-given name (a scene's, a prefab's) into one file-name
// component that cannot lead out of the folder it is written into.
#pragma once

#include <string>
#include <string_view>

namespace halvek {

// `name` with '/', '\\', control bytes and the characters <>:"|?* each
// replaced by '_', or `fallback` when `name` is empty, followed by
// `extension` ("a/b", "scene", ".fwscene" -> "a_b.fwscene"). With a non-empty
// extension the result is never "." or "..", so it always names a file
// directly inside the folder it is joined to.
std::string safeFileName(std::string_view name, std::string_view fallback, std::string_view extension);

} // namespace halvek
