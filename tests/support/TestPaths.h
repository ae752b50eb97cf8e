// Where the tests find the source tree (fixtures, golden files) and the build
// tree (the built programs). Only TestPaths.cpp carries the two paths, so every
// other test source compiles the same in any checkout and the compiler cache
// can share it between them.
#pragma once

#include <string>

namespace halvek::test {

// The source tree's root, without a trailing slash.
const std::string& sourceDir();
// The build tree's root (programs in bin/, test programs in tests/bin/).
const std::string& binaryDir();

}  // namespace halvek::test
