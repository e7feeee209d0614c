# vok_add_module(<target> <object name> SOURCES ... LIBRARIES ...)
# A Max object. For our host: the loadable module <build>/externals/<object name>.so, whose host
# functions stay undefined and are resolved from the process that opens it, as a bundle resolves
# them from the Max application. In a VOK_MAX_SDK build: the external Max loads
# (cmake/max-sdk.cmake). Either way only ext_main is exported.
#
# vok_max_headers: Max's header names for the bindings, our stand-ins (host/include/max) or the
# SDK's.
add_library(vok_max_headers INTERFACE)

# Static libraries that modules link (the engine, the voices, the binding helpers).
function(vok_hidden_library target)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  vok_audio_path(${target})
endfunction()

if(VOK_MAX_SDK)
  include(${CMAKE_CURRENT_LIST_DIR}/max-sdk.cmake)
else()
  target_include_directories(vok_max_headers INTERFACE ${PROJECT_SOURCE_DIR}/host/include/max)
  set(VOK_EXTERNALS_DIR ${CMAKE_BINARY_DIR}/externals)
endif()

# vok_export_only(<target> <symbol>): the module's one exported symbol, told to the linker in
# its own terms (a version script for GNU ld and lld, an export list for Apple's ld). Hidden
# visibility does not reach the instances of the standard library's function templates that a
# build leaves out of line (the RealtimeSanitizer build does): the linker keeps them in.
function(vok_export_only target symbol)
  if(APPLE)
    target_link_options(${target} PRIVATE "LINKER:-exported_symbol,_${symbol}")
  else()
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports)
    file(WRITE ${script} "{ global: ${symbol}; local: *; };\n")
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${script})
    target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
  endif()
endfunction()

function(vok_add_module target object_name)
  # The Windows host build loads the externals of a VOK_MAX_SDK build: no module of its own.
  if(WIN32 AND NOT VOK_MAX_SDK)
    return()
  endif()
  cmake_parse_arguments(arg "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${target} MODULE ${arg_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE vok_max_headers ${arg_LIBRARIES})
  vok_audio_path(${target})
  # $<1:...> keeps multi-configuration generators from adding a folder per configuration.
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${object_name}"
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY $<1:${VOK_EXTERNALS_DIR}>
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(VOK_MAX_SDK)
    vok_max_external(${target} ${object_name})
  else()
    vok_export_only(${target} ext_main)
    set_property(GLOBAL APPEND PROPERTY VOK_MODULE_TARGETS ${target})
  endif()
endfunction()

# vok_build_machine_headers(<target> <header> <folder>): an imported target of a headers-only
# library of the build machine for a cross build (<header> found below its include folder, whose
# <folder> is linked into one of this build's own), so that no other header of the build machine
# joins the include path.
function(vok_build_machine_headers target header folder)
  string(MAKE_C_IDENTIFIER "VOK_${folder}_INCLUDE_DIR" found)
  find_path(${found} ${header} REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  set(headers ${CMAKE_CURRENT_BINARY_DIR}/${folder}-headers)
  file(MAKE_DIRECTORY ${headers})
  file(CREATE_LINK ${${found}}/${folder} ${headers}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED)
  target_include_directories(${target} SYSTEM INTERFACE ${headers})
endfunction()
