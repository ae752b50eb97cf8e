// The source and build tree paths, given by the build to this file alone.
#include "tests/support/TestPaths.h"

namespace halvek::test {

const std::string& sourceDir() {
    static const std::string dir = HALVEK_TEST_SOURCE_DIR;
    return dir;
}

const std::string& binaryDir() {
    static const std::string dir = HALVEK_TEST_BINARY_DIR;
    return dir;
}

}  // namespace halvek::test
