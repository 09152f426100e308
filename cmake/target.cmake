# The image a user flashes: the firmware (firmware/), our start-up code and
# vector table (chip/), picolibc, linked with our linker script. Included by
# the top-level CMakeLists.txt when cross-compiling (preset "target").

add_executable(g0lab)
target_link_libraries(g0lab PRIVATE g0lab_firmware g0lab_chip_startup)
set_target_properties(g0lab PROPERTIES
  OUTPUT_NAME g0lab
  SUFFIX .elf
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# Each function's frame (.su) and the calls it makes (.ci), for the stack
# report (scripts/stack-report). No effect on the code. With link-time
# optimisation the code is generated at the link: there they are written.
target_link_options(g0lab PRIVATE -fstack-usage -fcallgraph-info=su)
add_custom_command(TARGET g0lab PRE_LINK
  COMMAND sh -c "rm -f '${CMAKE_BINARY_DIR}'/g0lab.elf.ltrans*.su '${CMAKE_BINARY_DIR}'/g0lab.elf.ltrans*.ci"
  COMMENT "the stack report's files of the previous link removed"
  VERBATIM)
target_link_options(g0lab PRIVATE
  -flto
  -Wl,--gc-sections
  -Wl,-Map=${CMAKE_BINARY_DIR}/g0lab.map
  -Wl,--print-memory-usage)

add_custom_command(TARGET g0lab POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:g0lab> ${CMAKE_BINARY_DIR}/g0lab.bin
  COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:g0lab> ${CMAKE_BINARY_DIR}/g0lab.hex
  COMMAND ${CMAKE_COMMAND} -E env G0LAB_NM=${CMAKE_NM}
          sh ${CMAKE_SOURCE_DIR}/scripts/size-report $<TARGET_FILE:g0lab>
  BYPRODUCTS ${CMAKE_BINARY_DIR}/g0lab.bin ${CMAKE_BINARY_DIR}/g0lab.hex
             ${CMAKE_BINARY_DIR}/g0lab.map
  COMMENT "g0lab.bin, g0lab.hex and the size report"
  VERBATIM)
