// The one place that compiles stb_image's implementation for the engine.
// A decoded image is one large block written once: it is asked for huge pages
// before stb_image fills it, which spares a first-touch fault per 4 KiB page.
#include <cstddef>
#include <cstdlib>

#include "engine/core/HugePages.h"

namespace {
// GCC reads a fresh block handed on as a const pointer as a read of
// uninitialised bytes; the hint reads nothing.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void* stbImageAllocate(std::size_t bytes) {
    void* block = std::malloc(bytes);
    halvek::adviseHugePages(block, bytes);
    return block;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
} // namespace

#define STBI_MALLOC(bytes) stbImageAllocate(bytes)
#define STBI_REALLOC(block, bytes) std::realloc(block, bytes)
#define STBI_FREE(block) std::free(block)
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
