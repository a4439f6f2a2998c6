# Modules: shared libraries of ours that the server opens with dlopen on first
# use (core/module_loader), so that an idle server maps none of their
# libraries. They are built beside the executable, where it looks first.
set(PW_MODULE_DIR ${CMAKE_BINARY_DIR})

# pw_add_module(name sources... LIBS libraries...)
# The module exports only its entry points (pw_make_*, pw_write_*); everything else is
# bound inside it, so its copies of our libraries never mix with the server's.
function(pw_add_module name)
  cmake_parse_arguments(M "" "" "LIBS" ${ARGN})
  add_library(${name} MODULE ${M_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${M_LIBS})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${PW_MODULE_DIR}
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/module.map)
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/module.map -Wl,--as-needed)
  # Every symbol the module uses must come from the libraries it names (a
  # sanitizer's runtime comes from the executable instead).
  if(NOT PW_SANITIZERS)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# Static libraries linked into a module must be position-independent. They
# are not interposed, so the compiler may still inline across them.
function(pw_position_independent)
  foreach(target ${ARGN})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${target} PRIVATE -fno-semantic-interposition)
  endforeach()
endfunction()
