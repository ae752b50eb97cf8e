# Third-party libraries, all from Debian packages (scripts/setup.sh installs them).

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(SDL2 REQUIRED)
find_package(Vulkan REQUIRED)
find_package(X11 REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(glm REQUIRED)
find_package(assimp REQUIRED)

# Single-header libraries live in the system include path.
find_path(HALVEK_STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)
find_path(HALVEK_TINYGLTF_INCLUDE_DIR tiny_gltf.h REQUIRED)
find_path(HALVEK_IMGUI_INCLUDE_DIR imgui.h PATH_SUFFIXES imgui REQUIRED)

if(HALVEK_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(HALVEK_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  find_package(TBB REQUIRED)
endif()

find_program(HALVEK_GLSLC glslc REQUIRED)
find_program(HALVEK_SPIRV_VAL spirv-val)
