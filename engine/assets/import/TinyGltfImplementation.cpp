// The one place that compiles tinygltf's implementation. Images are never
// decoded here (a no-op loader is installed per load), nothing is written, and
// image files named by a model are not read.
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>
