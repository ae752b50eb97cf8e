// The one place that compiles stb_image's implementation for the engine.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
