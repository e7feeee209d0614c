# Max's header names for the bindings: our stand-ins, in a folder of their own.
add_library(vok_max_headers INTERFACE)
target_include_directories(vok_max_headers INTERFACE ${PROJECT_SOURCE_DIR}/host/include/max)

# vok_add_module(<target> <object name> SOURCES ... LIBRARIES ...)
# A Max object as the loadable module <build>/externals/<object name>.so. Host functions stay
# undefined and are resolved from the process that opens the module, as a bundle resolves them
# from the Max application; only ext_main is exported.
set(VOK_EXTERNALS_DIR ${CMAKE_BINARY_DIR}/externals)
# Hidden visibility does not reach the instances of the standard library's function templates
# that a build leaves out of line (the RealtimeSanitizer build does): the linker keeps them in.
set(VOK_MODULE_EXPORTS ${CMAKE_BINARY_DIR}/module.exports)
file(WRITE ${VOK_MODULE_EXPORTS} "{ global: ext_main; local: *; };\n")

function(vok_add_module target object_name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${target} MODULE ${arg_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE vok_max_headers ${arg_LIBRARIES})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${object_name}"
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${VOK_EXTERNALS_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${VOK_MODULE_EXPORTS})
  target_link_options(${target} PRIVATE "LINKER:--version-script=${VOK_MODULE_EXPORTS}")
  set_property(GLOBAL APPEND PROPERTY VOK_MODULE_TARGETS ${target})
endfunction()

# Static libraries that modules link (the engine, the voices, the binding helpers).
function(vok_hidden_library target)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()
