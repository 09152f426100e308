# Each layer's headers are reached through an include root of its own in the
# build tree, which holds nothing but that layer's folder: a symbolic link
# <build>/include/<target>/sim -> <source>/sim, so that sources keep writing
# `#include "sim/bus.hpp"`. The root is a usage requirement of the layer's
# target: a file finds sim/bus.hpp only when its target links g0lab_sim,
# directly or through a layer whose headers include it, and an include of a
# layer its target does not depend on fails to compile. (The source tree
# itself is nobody's include directory.)
#
# g0lab_include_root(TARGET PATH...)
#   PATH: a folder or a single header, relative to the source tree and spelled
#   as the #include lines spell it (firmware/instrument_limits.hpp gives a root
#   that holds that one header of the firmware and nothing else).

function(g0lab_include_root target)
  set(root "${CMAKE_BINARY_DIR}/include/${target}")
  # Made afresh at every configure: a path no longer listed leaves no link behind.
  file(REMOVE_RECURSE "${root}")
  foreach(path IN LISTS ARGN)
    set(original "${CMAKE_SOURCE_DIR}/${path}")
    if(NOT EXISTS "${original}")
      message(FATAL_ERROR "g0lab_include_root(${target}): ${path} is not in the source tree")
    endif()
    cmake_path(GET path PARENT_PATH parent)
    file(MAKE_DIRECTORY "${root}/${parent}")
    file(CREATE_LINK "${original}" "${root}/${path}" SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE "${root}")
  else()
    target_include_directories(${target} PUBLIC "${root}")
  endif()
endfunction()
