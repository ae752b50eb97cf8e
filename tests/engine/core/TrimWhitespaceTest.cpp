// trimWhitespace removes only spaces, tabs, CR and LF at both ends.
#include "engine/core/TrimWhitespace.h"

#include <gtest/gtest.h>

TEST(TrimWhitespace, Table) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},        {" \t\r\n", ""},    {"  a b  ", "a b"}, {"\nx\r", "x"},
        {"\va\v", "\va\v"}, {"\xc2\xa0z", "\xc2\xa0z"}, {"a", "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(halvek::trimWhitespace(c.in), c.out) << c.in;
}
