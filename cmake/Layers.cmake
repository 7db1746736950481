# Helpers shared by every folder's CMakeLists.txt.

# Compiler warnings for our own targets; warnings are errors.
add_library(quelm_warnings INTERFACE)
target_compile_options(quelm_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  -Wimplicit-fallthrough -Werror)

function(quelm_apply_sanitizers)
  if(QUELM_SANITIZE STREQUAL "")
    return()
  endif()
  list(JOIN QUELM_SANITIZE "," list)
  set(flags -fsanitize=${list} -fno-omit-frame-pointer)
  if("undefined" IN_LIST QUELM_SANITIZE)
    list(APPEND flags -fno-sanitize-recover=all)
  endif()
  add_compile_options(${flags})
  add_link_options(${flags})
endfunction()

# quelm_layer(<name> SOURCES <files> INCLUDES <folders> USES <lower layers> LIBS <system libraries>)
# Declares one layer: a static library whose public include paths are its own folders only.
# USES names the layers below it; their include paths come along through the link.
function(quelm_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;INCLUDES;USES;LIBS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  if(NOT L_INCLUDES)
    set(L_INCLUDES ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  target_include_directories(${name} PUBLIC ${L_INCLUDES})
  target_link_libraries(${name} PUBLIC ${L_USES} ${L_LIBS} PRIVATE quelm_warnings)
endfunction()
