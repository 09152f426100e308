# Profile-guided optimisation of the host build (scripts/build-optimised).
# G0LAB_PROFILE=generate: the programs write, as they run, how often each
# branch and call of ours was taken, into G0LAB_PROFILE_DIR. use: the compiler
# reads those counts back to decide what to inline and how to lay out code.
# Both builds name a profile after the object's path inside its own build
# directory, so a training build and the optimised build find the same file.
set(G0LAB_PROFILE "" CACHE STRING "profile-guided optimisation: empty, generate or use")
set(G0LAB_PROFILE_DIR "${CMAKE_SOURCE_DIR}/build/profile" CACHE PATH "where the profile is written and read")

if(G0LAB_PROFILE STREQUAL "generate")
  # The native device runs the firmware on a thread of its own: atomic counts.
  add_compile_options(-fprofile-generate=${G0LAB_PROFILE_DIR} -fprofile-update=prefer-atomic
                      -fprofile-prefix-path=${CMAKE_BINARY_DIR})
  add_link_options(-fprofile-generate=${G0LAB_PROFILE_DIR})
elseif(G0LAB_PROFILE STREQUAL "use")
  # Code the training never ran (the host tool, the GUI) is optimised as
  # without a profile; a source changed since the training keeps its profile
  # only where it still matches, function by function.
  add_compile_options(-fprofile-use=${G0LAB_PROFILE_DIR} -fprofile-partial-training
                      -fprofile-prefix-path=${CMAKE_BINARY_DIR}
                      -Wno-missing-profile -Wno-coverage-mismatch
                      # GCC 12 warns of overlapping copies inside libstdc++'s
                      # string code once the profile makes it inline more.
                      -Wno-restrict)
elseif(NOT G0LAB_PROFILE STREQUAL "")
  message(FATAL_ERROR "G0LAB_PROFILE is '${G0LAB_PROFILE}': empty, generate or use")
endif()
