// Text lookups must not allocate: every operator new of this program is
// counted around a sweep over the whole table in every language.
#include "editor/services/Localization.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>

namespace {

std::atomic<long> allocations{0};

void* allocate(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace halvek {
namespace {

TEST(LocalizationAllocation, LookupsDoNotAllocate) {
    const auto table = localizationTable();
    UiLanguage current = 2;
    const Translator tr(current);
    std::size_t total = 0;
    const long before = allocations.load();
    for (UiLanguage language = 0; language < 4; ++language) {
        for (const LocalizedText& row : table) {
            total += std::string_view(localize(language, row.key)).size();
        }
        total += std::string_view(localize(language, "no.such.key")).size();
        current = language;
        total += std::string_view(tr("menu.file")).size();
    }
    const long after = allocations.load();
    EXPECT_EQ(after, before);
    EXPECT_GT(total, 0u);
}

} // namespace
} // namespace halvek
