// How many heaps (malloc arenas) the C library's allocator keeps, read from
// its own report, for the tests of the heap settings.
#pragma once

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace halvek {

inline int heapCount() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* report = ::open_memstream(&text, &size);
    if (report == nullptr) return 0;
    ::malloc_info(0, report);
    std::fclose(report);
    int count = 0;
    for (std::string_view rest(text, size); rest.find("<heap nr=") != std::string_view::npos;) {
        rest.remove_prefix(rest.find("<heap nr=") + 1);
        ++count;
    }
    std::free(text);
    return count;
}

// Writes a block's first byte, so that the compiler keeps a block taken
// only to be freed.
inline void touch(void* block) {
    if (block != nullptr) *static_cast<volatile char*>(block) = 1;
}

} // namespace halvek
