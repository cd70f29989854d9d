# ravlin_embed_archive(TARGET <target> SOURCE_DIR <dir>)
#
# Packs every file below SOURCE_DIR into a reproducible ustar archive (sorted names, mtime 0,
# owner and group root:0, mode 0644, no directory records) and compiles its bytes, as the
# definition of GetEmbeddedArchive() (Server/EmbeddedArchive.h), into the library
# <TARGET>EmbeddedArchive that TARGET links. The archive is rebuilt
# whenever a file below SOURCE_DIR changes; adding or removing a file re-runs the configure step.
set(RAVLIN_EMBED_ARCHIVE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedArchiveScript.cmake)

function(ravlin_embed_archive)
  cmake_parse_arguments(ARG "" "TARGET;SOURCE_DIR" "" ${ARGN})
  find_program(RAVLIN_TAR NAMES tar gtar REQUIRED)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false ${ARG_SOURCE_DIR}/*)

  set(out_dir ${CMAKE_BINARY_DIR}/generated/${ARG_TARGET})
  set(out_tar ${out_dir}/EmbeddedArchive.tar)
  set(out_cpp ${out_dir}/EmbeddedArchive.cpp)
  add_custom_command(
    OUTPUT ${out_tar} ${out_cpp}
    COMMAND ${CMAKE_COMMAND} -DTAR=${RAVLIN_TAR} -DSOURCE_DIR=${ARG_SOURCE_DIR}
            -DOUTPUT_TAR=${out_tar} -DOUTPUT_CPP=${out_cpp} -P ${RAVLIN_EMBED_ARCHIVE_SCRIPT}
    DEPENDS ${inputs} ${RAVLIN_EMBED_ARCHIVE_SCRIPT}
    COMMENT "Packing embedded archive from ${ARG_SOURCE_DIR}"
    VERBATIM)

  # The bytes live in a small library of their own, linked into the target, so tests can
  # reach the archive without linking the whole server.
  set(archive_lib ${ARG_TARGET}EmbeddedArchive)
  add_library(${archive_lib} STATIC ${out_cpp})
  target_compile_options(${archive_lib} PRIVATE ${RAVLIN_WARNINGS})
  target_include_directories(${archive_lib} PUBLIC $<TARGET_PROPERTY:${ARG_TARGET},INTERFACE_INCLUDE_DIRECTORIES>)
  get_target_property(kind ${ARG_TARGET} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${ARG_TARGET} INTERFACE ${archive_lib})
  else()
    target_link_libraries(${ARG_TARGET} PUBLIC ${archive_lib})
  endif()
endfunction()
