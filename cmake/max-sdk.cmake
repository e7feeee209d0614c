# Max externals against a max-sdk-base clone (VOK_MAX_SDK), with the settings of the clone's
# script/max-pretarget.cmake and script/max-posttarget.cmake, written out here because those
# scripts take the project from the folder they are included in. Differences: C++20 instead of
# C++17, the project's own flags (-ffp-contract=off) kept, and on Windows no jitlib.lib, a DllMain
# of the external's own and, with MinGW, the C run-time libraries linked before Max's. Included
# by cmake/modules.cmake, whose vok_add_module calls vok_max_external below.
#
#   macOS:   <externals>/<object>.mxo, a universal bundle (CMAKE_OSX_ARCHITECTURES, set before
#            project()), Info.plist and PkgInfo of a Max external, signed (ad hoc by default)
#   Windows: <externals>/<object>.mxe64, linked with MaxAPI.lib and MaxAudio.lib, stripped in
#            Release; cross-builds from Linux with -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake

# A max-sdk-base clone, or a max-sdk clone that holds one in source/max-sdk-base.
set(vok_c74 "")
foreach(candidate ${VOK_MAX_SDK}/c74support ${VOK_MAX_SDK}/source/max-sdk-base/c74support)
  if(NOT vok_c74 AND EXISTS ${candidate}/max-includes/ext.h)
    set(vok_c74 ${candidate})
  endif()
endforeach()
if(NOT vok_c74)
  message(FATAL_ERROR "VOK_MAX_SDK=${VOK_MAX_SDK} is no max-sdk-base clone: "
    "c74support/max-includes/ext.h not found")
endif()
if(NOT APPLE AND NOT WIN32)
  message(FATAL_ERROR "Max externals are built for macOS or Windows; from Linux, cross-build "
    "for Windows with -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake")
endif()

# Only the SDK's headers: none of ours but binding/ and the voices (the repository root).
target_include_directories(vok_max_headers SYSTEM INTERFACE
  ${vok_c74}/max-includes ${vok_c74}/msp-includes ${vok_c74}/jit-includes)
if(WIN32)
  target_compile_definitions(vok_max_headers INTERFACE MAXAPI_USE_MSCRT WIN_VERSION _USE_MATH_DEFINES)
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The SDK declares its buffer functions without clang's nonblocking attribute.
  target_compile_options(vok_max_headers INTERFACE
    $<$<VERSION_GREATER_EQUAL:$<CXX_COMPILER_VERSION>,20>:-Wno-function-effects>)
endif()

# Every target of an external on one C run-time, linked in statically (/MT), as the SDK does.
set(CMAKE_MSVC_RUNTIME_LIBRARY MultiThreaded)

set(VOK_EXTERNALS_DIR ${CMAKE_BINARY_DIR}/externals CACHE PATH
  "Folder that receives the externals: a Max package's externals/ folder, for example")

if(APPLE)
  find_library(VOK_MAX_AUDIO_API MaxAudioAPI PATHS ${vok_c74}/msp-includes NO_DEFAULT_PATH)
  find_library(VOK_JITTER_API JitterAPI PATHS ${vok_c74}/jit-includes NO_DEFAULT_PATH)
  if(NOT VOK_MAX_AUDIO_API OR NOT VOK_JITTER_API)
    message(FATAL_ERROR "MaxAudioAPI.framework or JitterAPI.framework not found in ${vok_c74}")
  endif()
  # The kernel's functions stay undefined, resolved from Max at load: one -U per symbol, as
  # the SDK lists them.
  set(vok_linker_flags ${vok_c74}/../script/max-linker-flags.txt)
  if(EXISTS ${vok_linker_flags})
    file(READ ${vok_linker_flags} vok_linker_text)
    string(REGEX MATCHALL "-U,_[A-Za-z0-9_]+" vok_undefined "${vok_linker_text}")
  endif()
  if(NOT vok_undefined)
    message(FATAL_ERROR "No -U,_<symbol> entries in ${vok_linker_flags}")
  endif()
  list(TRANSFORM vok_undefined PREPEND "LINKER:")
  set(VOK_CODESIGN_IDENTITY "-" CACHE STRING "codesign identity for the externals; - signs ad hoc")
  file(WRITE ${CMAKE_BINARY_DIR}/PkgInfo "iLaX????")
else()
  # No object uses Jitter: jitlib.lib stays off the line (it also exports C run-time names).
  foreach(lib max-includes/x64/MaxAPI msp-includes/x64/MaxAudio)
    if(NOT EXISTS ${vok_c74}/${lib}.lib)
      message(FATAL_ERROR "${vok_c74}/${lib}.lib not found")
    endif()
    list(APPEND vok_import_libraries ${vok_c74}/${lib}.lib)
  endforeach()
endif()

# vok_max_external(<target> <object name>): what makes a module of vok_add_module an external
# Max loads.
function(vok_max_external target object_name)
  if(APPLE)
    set_target_properties(${target} PROPERTIES
      BUNDLE TRUE
      BUNDLE_EXTENSION mxo
      MACOSX_BUNDLE_INFO_PLIST ${PROJECT_SOURCE_DIR}/cmake/max-Info.plist.in
      MACOSX_BUNDLE_BUNDLE_NAME "${object_name}"
      MACOSX_BUNDLE_GUI_IDENTIFIER "org.vok.${target}"
      MACOSX_BUNDLE_BUNDLE_VERSION "${PROJECT_VERSION}"
      MACOSX_BUNDLE_SHORT_VERSION_STRING "${PROJECT_VERSION}")
    target_link_libraries(${target} PRIVATE ${VOK_MAX_AUDIO_API} ${VOK_JITTER_API})
    target_link_options(${target} PRIVATE ${vok_undefined} "LINKER:-exported_symbol,_ext_main")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/PkgInfo
        $<TARGET_BUNDLE_CONTENT_DIR:${target}>/PkgInfo
      COMMAND codesign --force --deep -s ${VOK_CODESIGN_IDENTITY} $<TARGET_BUNDLE_DIR:${target}>
      VERBATIM)
  else()
    # ext_main is the one symbol marked for export (C74_EXPORT), so the only one exported.
    # MaxAudio.lib exports a DllMain: the external brings its own (binding/vok_dllmain.c).
    set_target_properties(${target} PROPERTIES SUFFIX ".mxe64")
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/binding/vok_dllmain.c)
    if(MSVC)
      target_link_libraries(${target} PRIVATE ${vok_import_libraries})
      target_link_options(${target} PRIVATE /INCREMENTAL:NO)
    else()
      # The linker takes each name from the first library on the line that defines it, and
      # Max's import libraries also define C run-time names (MaxAPI.lib: sprintf, sscanf).
      # MinGW's run-time libraries, which g++ adds only at the end of the line, come here before
      # Max's: every run-time name the external's objects and the libraries before them call
      # is taken from them, and Max's libraries are left with Max's functions. What CMake
      # places after Max's libraries (the voices' own dependencies) calls nothing of Max; its
      # names resolve at the end of the line, from the same run-time libraries.
      target_link_libraries(${target} PRIVATE mingwex msvcrt kernel32 ${vok_import_libraries})
      # No MinGW run-time libraries beside the external; no debug sections in a release (the
      # static run-time libraries bring theirs).
      target_link_options(${target} PRIVATE -static $<$<CONFIG:Release,MinSizeRel>:-s>)
    endif()
  endif()
endfunction()
