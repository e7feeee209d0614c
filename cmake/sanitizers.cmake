# Sanitizer flags go on every target (libraries, modules, the host, tools, tests).
if(VOK_SANITIZER STREQUAL "address")
  set(vok_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Handlers are called through their real signature after a cast to `method`, as in every
    # Max external; clang's function sanitizer cannot accept that pattern.
    list(APPEND vok_sanitize_flags -fno-sanitize=function)
  endif()
elseif(VOK_SANITIZER STREQUAL "thread")
  set(vok_sanitize_flags -fsanitize=thread)
elseif(VOK_SANITIZER STREQUAL "realtime")
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 20)
    message(FATAL_ERROR "VOK_SANITIZER=realtime needs clang 20 or later (clang-22 from Debian)")
  endif()
  set(vok_sanitize_flags -fsanitize=realtime)
  add_compile_options(-Werror=function-effects)
elseif(VOK_SANITIZER STREQUAL "fuzz")
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VOK_SANITIZER=fuzz needs clang's libFuzzer (clang-22 from Debian)")
  endif()
  # Coverage for libFuzzer everywhere, modules and the host included; the fuzz programs link
  # libFuzzer itself (tests/fuzz). Handlers are called as in the address build.
  set(vok_sanitize_flags -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -fno-sanitize=function -fno-omit-frame-pointer)
elseif(NOT VOK_SANITIZER STREQUAL "none")
  message(FATAL_ERROR
    "Unknown VOK_SANITIZER '${VOK_SANITIZER}' (none, address, thread, realtime, fuzz)")
endif()
if(vok_sanitize_flags)
  add_compile_options(${vok_sanitize_flags})
  add_link_options(${vok_sanitize_flags})
  # A sanitizer build only runs the tests: -O1 compiles them in about half the time of -O2, and
  # line tables are all that a report's stack trace needs. The audio path (vok_audio_path) is
  # compiled a level higher, so that renders and live-audio stress runs stay quick.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(vok_line_tables -gline-tables-only)
  else()
    set(vok_line_tables -g1)
  endif()
  # The address build's own level is -Og: with the undefined-behaviour checks -O1 takes twice as
  # long to compile, and its audio path keeps -O1.
  if(VOK_SANITIZER STREQUAL "address")
    set(vok_level -Og)
  else()
    set(vok_level -O1)
  endif()
  foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "${vok_level} ${vok_line_tables} -DNDEBUG")
  endforeach()
endif()

# vok_audio_path(<target>): a target that renders (the engine, the voices, the kernels, the
# objects, the host), compiled a level above the rest of a sanitizer build: -O2 in the thread
# and realtime builds, -O1 in the address build.
function(vok_audio_path target)
  if(VOK_SANITIZER STREQUAL "thread" OR VOK_SANITIZER STREQUAL "realtime")
    target_compile_options(${target} PRIVATE -O2)
  elseif(VOK_SANITIZER STREQUAL "address")
    target_compile_options(${target} PRIVATE -O1)
  endif()
endfunction()
