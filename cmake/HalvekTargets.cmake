# Helpers that declare the project's libraries, programs, tests and benchmarks.
#
# Includes are written from the source root: #include "engine/scene/Scene.h".

# halvek_library(<name> [SOURCES f...] [DEPS t...] [PRIVATE_DEPS t...])
# A static library of one subsystem. Without SOURCES it takes every .cpp file of
# the current folder; a folder of headers only becomes an interface library.
function(halvek_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(A_SOURCES)
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE halvek_warnings ${A_PRIVATE_DEPS})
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
#             [ENVIRONMENT k=v...] [TSAN] [GPU] [TIMEOUT s])
# A GoogleTest executable; each TEST becomes a CTest test.
#  TSAN  the test also runs in the ThreadSanitizer build (the only kind built there).
#  GPU   the test drives Vulkan: it runs under scripts/gpu-test.sh, which gives it
#        a virtual X server when there is no display and turns validation on.
function(halvek_test name)
  cmake_parse_arguments(A "TSAN;GPU" "TIMEOUT" "SOURCES;DEPS;LABELS;RESOURCE_LOCK;ENVIRONMENT" ${ARGN})
  if(HALVEK_SANITIZE MATCHES "thread" AND NOT A_TSAN)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE halvek_warnings halvek_test_support ${A_DEPS}
                        GTest::gtest GTest::gmock GTest::gtest_main)
  # A test program's own sources are checks, not the code under test: at -O1
  # they compile in half the time of -O3. The libraries they test keep the
  # build type's flags.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Release>:-O1>)

  set(labels ${A_LABELS})
  # Model imports run in the worker program of bin/, beside the editor.
  # Files a test leaves in this user's state folder (recovery copies) stay in the build.
  set(env ${A_ENVIRONMENT} HALVEK_IMPORT_WORKER=${CMAKE_BINARY_DIR}/bin/halvek-import-worker
      XDG_STATE_HOME=${CMAKE_BINARY_DIR}/tests/state)
  if(TARGET halvek-import-worker)
    add_dependencies(${name} halvek-import-worker)
  endif()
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
# built as a libFuzzer binary <name>_fuzzer for exploratory runs; the target
# halvek_fuzzers builds them all.
function(halvek_fuzz_target name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(HALVEK_SANITIZE MATCHES "thread")
    return()
  endif()
  add_executable(${name}_replay ${A_SOURCES})
  set_target_properties(${name}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name}_replay PRIVATE halvek_warnings ${A_DEPS} halvek_fuzz_replay_main)
  add_test(NAME ${name}.corpus COMMAND ${name}_replay ${A_CORPUS})
  set_tests_properties(${name}.corpus PROPERTIES LABELS fuzz TIMEOUT 300)
  if(HALVEK_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    if(NOT TARGET halvek_fuzzers)
      add_custom_target(halvek_fuzzers)
    endif()
    add_executable(${name}_fuzzer ${A_SOURCES})
    add_dependencies(halvek_fuzzers ${name}_fuzzer)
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
