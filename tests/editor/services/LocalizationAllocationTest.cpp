// Text lookups must not allocate: every operator new of this program is
// counted around a sweep over the whole table in every language.
#include "editor/services/Localization.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>

namespace halvek {
namespace {

TEST(LocalizationAllocation, LookupsDoNotAllocate) {
    const auto table = localizationTable();
    UiLanguage current = 2;
    const Translator tr(current);
    std::size_t total = 0;
    test::beginCountingAllocations();
    for (UiLanguage language = 0; language < 4; ++language) {
        for (const LocalizedText& row : table) {
            total += std::string_view(localize(language, row.key)).size();
        }
        total += std::string_view(localize(language, "no.such.key")).size();
        current = language;
        total += std::string_view(tr("menu.file")).size();
    }
    EXPECT_EQ(test::endCountingAllocations(), 0);
    EXPECT_GT(total, 0u);
}

} // namespace
} // namespace halvek
