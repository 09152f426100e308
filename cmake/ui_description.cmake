# The UI description blob: "$$Q" and the document firmware/ui/terminal.qml,
# packed by scripts/pack-ui into <build>/generated/qml_blob.inc, which
# firmware/qml_file.cpp includes. On the line the device follows it with
# spaces and one final zero byte, exactly 3278 bytes in all: the build fails
# if the document does not fit.
#
# Defines g0lab_add_ui_description(TARGET).

set(G0LAB_UI_DESCRIPTION_SIZE 3278)

find_program(G0LAB_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(G0LAB_PYTHON3 python3 REQUIRED)
set(G0LAB_UI_PACKER "${CMAKE_CURRENT_LIST_DIR}/../scripts/pack-ui")

function(g0lab_add_ui_description TARGET)
  set(document "${CMAKE_SOURCE_DIR}/firmware/ui/terminal.qml")
  set(dir "${CMAKE_BINARY_DIR}/generated")
  set(blob "${dir}/qml_blob.inc")
  if(NOT TARGET g0lab_ui_description_blob)
    add_custom_command(
      OUTPUT "${blob}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
      COMMAND ${G0LAB_PYTHON3} "${G0LAB_UI_PACKER}" "${document}" "${blob}" ${G0LAB_UI_DESCRIPTION_SIZE}
      DEPENDS "${document}" "${G0LAB_UI_PACKER}"
      COMMENT "UI description blob from firmware/ui/terminal.qml"
      VERBATIM)
    add_custom_target(g0lab_ui_description_blob DEPENDS "${blob}")
  endif()
  add_dependencies(${TARGET} g0lab_ui_description_blob)
  target_include_directories(${TARGET} PRIVATE "${dir}")
  # qml_file.cpp includes the blob: rebuild it when the blob changes.
  get_target_property(sources ${TARGET} SOURCES)
  foreach(source IN LISTS sources)
    if(source MATCHES "qml_file\\.cpp$")
      set_source_files_properties("${source}" TARGET_DIRECTORY ${TARGET} PROPERTIES OBJECT_DEPENDS "${blob}")
    endif()
  endforeach()
endfunction()
