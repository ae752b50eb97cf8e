# Compiler warnings and sanitizer switches shared by every target of the project.

add_library(halvek_warnings INTERFACE)
target_compile_options(halvek_warnings INTERFACE -Wall -Wextra)

if(HALVEK_SANITIZE)
  set(halvek_san_flags -fsanitize=${HALVEK_SANITIZE} -fno-omit-frame-pointer)
  if(HALVEK_SANITIZE MATCHES "undefined")
    list(APPEND halvek_san_flags -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${halvek_san_flags})
  add_link_options(${halvek_san_flags})
  add_compile_definitions(HALVEK_SANITIZED=1)
  if(HALVEK_SANITIZE MATCHES "thread")
    add_compile_definitions(HALVEK_TSAN=1)
  endif()
endif()

# The fuzz build instruments every library for coverage and checks it with
# AddressSanitizer and UndefinedBehaviorSanitizer, so the fuzzer is guided by
# the readers' own branches and catches faults inside them, not only in the
# entry points. Each *_fuzzer program then links libFuzzer's driver itself.
if(HALVEK_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# lld links the many test programs several times faster than the system's
# default linker; the build falls back to that one where lld is missing.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld HALVEK_HAVE_LLD)
if(HALVEK_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()
