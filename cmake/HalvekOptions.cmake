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
