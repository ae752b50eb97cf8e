# Helpers that declare the project's libraries, programs, tests and benchmarks.
#
# Includes are written from the source root: #include "engine/scene/Scene.h".

# Precompiled headers. Most of a source file's compile time goes into the
# standard library, GoogleTest, glm, Dear ImGui and the editor state it
# includes, so each kind of target precompiles one header of those (see
# cmake/pch) once per build, and every target of that kind reuses it. An owner
# target compiles the header with the same flags as its users: -fPIC for the
# libraries, the executables' default PIE for the test programs.
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without them.
#   std     libraries without a UI           ui      editor and game libraries
#   vulkan  the Vulkan backend               test    test programs
#   editor  the editor's test programs
function(halvek_precompiled_headers)
  function(halvek_pch_owner kind header pic)
    add_library(halvek_pch_${kind} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/PchOwner.cpp)
    set_target_properties(halvek_pch_${kind} PROPERTIES POSITION_INDEPENDENT_CODE ${pic})
    target_include_directories(halvek_pch_${kind} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(halvek_pch_${kind} PRIVATE halvek_warnings ${ARGN})
    target_precompile_headers(halvek_pch_${kind} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/${header})
  endfunction()
  halvek_pch_owner(std StdPch.h ON glm::glm)
  halvek_pch_owner(ui UiPch.h ON glm::glm)
  target_include_directories(halvek_pch_ui PRIVATE ${HALVEK_IMGUI_INCLUDE_DIR})
  halvek_pch_owner(vulkan VulkanPch.h ON glm::glm Vulkan::Vulkan SDL2::SDL2)
  target_include_directories(halvek_pch_vulkan PRIVATE ${HALVEK_IMGUI_INCLUDE_DIR})
  if(HALVEK_BUILD_TESTS)
    halvek_pch_owner(test TestPch.h OFF glm::glm GTest::gtest GTest::gmock nlohmann_json::nlohmann_json)
    halvek_pch_owner(editor EditorTestPch.h OFF glm::glm GTest::gtest GTest::gmock nlohmann_json::nlohmann_json)
    target_include_directories(halvek_pch_editor PRIVATE ${HALVEK_IMGUI_INCLUDE_DIR})
  endif()
endfunction()

# halvek_use_pch(<target> <kind> [default])
# Lets <target> reuse the precompiled header of <kind>; NONE leaves it without.
function(halvek_use_pch target kind)
  if(NOT kind STREQUAL "NONE" AND NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
    target_precompile_headers(${target} REUSE_FROM halvek_pch_${kind})
  endif()
endfunction()

# The precompiled header a library of the current folder uses unless it names one.
function(halvek_default_library_pch out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(rel MATCHES "^render/vulkan")
    set(kind vulkan)
  elseif(rel MATCHES "^(editor|game)" AND NOT rel MATCHES "^editor/(services|state)")
    set(kind ui)
  else()
    set(kind std)
  endif()
  set(${out} ${kind} PARENT_SCOPE)
endfunction()

# halvek_library(<name> [SOURCES f...] [DEPS t...] [PRIVATE_DEPS t...] [PCH kind])
# A static library of one subsystem. Without SOURCES it takes every .cpp file of
# the current folder; a folder of headers only becomes an interface library.
function(halvek_library name)
  cmake_parse_arguments(A "" "PCH" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(A_SOURCES)
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE halvek_warnings ${A_PRIVATE_DEPS})
    if(NOT A_PCH)
      halvek_default_library_pch(A_PCH)
    endif()
    halvek_use_pch(${name} ${A_PCH})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# halvek_program(<name> SOURCES f... [DEPS t...])
# A shipped program; it lands in bin/.
function(halvek_program name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE halvek_warnings ${A_DEPS})
endfunction()

# A target that builds every test meant for the ThreadSanitizer run.
if(NOT TARGET halvek_tsan_tests)
  add_custom_target(halvek_tsan_tests)
endif()

# halvek_test(<name> SOURCES f... [DEPS t...] [LABELS l...] [RESOURCE_LOCK r...]
#             [ENVIRONMENT k=v...] [TSAN] [GPU] [TIMEOUT s] [PCH kind])
# A GoogleTest executable; each TEST becomes a CTest test.
#  TSAN  the test also runs in the ThreadSanitizer build (the only kind built there).
#  GPU   the test drives Vulkan: it runs under scripts/gpu-test.sh, which gives it
#        a virtual X server when there is no display and turns validation on.
function(halvek_test name)
  cmake_parse_arguments(A "TSAN;GPU" "TIMEOUT;PCH" "SOURCES;DEPS;LABELS;RESOURCE_LOCK;ENVIRONMENT" ${ARGN})
  if(HALVEK_SANITIZE MATCHES "thread" AND NOT A_TSAN)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE halvek_warnings halvek_test_support ${A_DEPS}
                        GTest::gtest GTest::gmock GTest::gtest_main)
  # The editor's tests reuse a header that also holds the editor state and harness.
  if(NOT A_PCH)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    if(rel MATCHES "^tests/editor")
      set(A_PCH editor)
    else()
      set(A_PCH test)
    endif()
  endif()
  halvek_use_pch(${name} ${A_PCH})

  set(labels ${A_LABELS})
  set(env ${A_ENVIRONMENT})
  if(A_TSAN)
    list(APPEND labels tsan)
    add_dependencies(halvek_tsan_tests ${name})
  endif()
  if(A_GPU)
    list(APPEND labels gpu)
    set_target_properties(${name} PROPERTIES
      CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/gpu-test.sh)
    if(HALVEK_SANITIZE MATCHES "address")
      # The Vulkan driver keeps allocations alive past exit.
      list(APPEND env ASAN_OPTIONS=detect_leaks=0)
    endif()
  endif()
  if(NOT labels)
    set(labels unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS)

  # List-valued properties (several labels, several variables) do not survive
  # gtest_discover_tests' own property pass-through, so a script that CTest
  # reads after the discovered tests sets them on each of them.
  set(props "LABELS [==[${labels}]==] TIMEOUT ${A_TIMEOUT}")
  if(A_RESOURCE_LOCK)
    string(APPEND props " RESOURCE_LOCK [==[${A_RESOURCE_LOCK}]==]")
  endif()
  if(env)
    string(APPEND props " ENVIRONMENT [==[${env}]==]")
  endif()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE "${script}"
    "foreach(t IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES ${props})\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# halvek_fuzz_target(<name> SOURCES f... [DEPS t...] CORPUS <dir>)
# A fuzz entry point (LLVMFuzzerTestOneInput). Every build replays the corpus
# folder through it as a regression test; with HALVEK_FUZZ and clang it is also
# built as a libFuzzer binary <name>_fuzzer for exploratory runs.
function(halvek_fuzz_target name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(HALVEK_SANITIZE MATCHES "thread")
    return()
  endif()
  add_executable(${name}_replay ${A_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/FuzzReplayMain.cpp)
  set_target_properties(${name}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name}_replay PRIVATE halvek_warnings ${A_DEPS})
  add_test(NAME ${name}.corpus COMMAND ${name}_replay ${A_CORPUS})
  set_tests_properties(${name}.corpus PROPERTIES LABELS fuzz TIMEOUT 300)
  if(HALVEK_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name}_fuzzer ${A_SOURCES})
    target_include_directories(${name}_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
    target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name}_fuzzer PRIVATE ${A_DEPS})
  endif()
endfunction()

# halvek_benchmark(<name> SOURCES f... [DEPS t...])
function(halvek_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/bin)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE halvek_warnings ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE HALVEK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()
