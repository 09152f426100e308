# The target image, built by the "target" preset (build/target) when a host
# side build needs it: the emulated device (emu/) runs it and tests/target
# checks it. Defines the target g0lab_target_image and G0LAB_TARGET_ELF.
#
# The image's own build decides whether anything changed (a no-op takes a
# fraction of a second); the preset is configured once, its build reconfigures
# itself when a CMakeLists.txt changes.

set(G0LAB_TARGET_BUILD_DIR "${CMAKE_SOURCE_DIR}/build/target")
set(G0LAB_TARGET_ELF "${G0LAB_TARGET_BUILD_DIR}/g0lab.elf" CACHE FILEPATH "target image run by the emulator")

# What configuring says goes unsaid (its errors still show); the image's
# build steps are counted apart from this build's: [target image 3/30].
add_custom_command(
  OUTPUT "${G0LAB_TARGET_BUILD_DIR}/CMakeCache.txt"
  COMMAND sh -c "\"$0\" --preset target >/dev/null" ${CMAKE_COMMAND}
  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
  COMMENT "Configuring the target image's build (preset target, build/target)"
  VERBATIM)
add_custom_target(g0lab_target_image
  COMMAND ${CMAKE_COMMAND} -E env "NINJA_STATUS=[target image %f/%t] "
          ${CMAKE_COMMAND} --build --preset target
  DEPENDS "${G0LAB_TARGET_BUILD_DIR}/CMakeCache.txt"
  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
  USES_TERMINAL
  COMMENT "The target image (preset target): build/target/g0lab.elf and its size report"
  VERBATIM)
