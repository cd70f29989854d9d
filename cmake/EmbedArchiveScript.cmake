# Script mode (cmake -P): packs SOURCE_DIR into OUTPUT_TAR with TAR and writes OUTPUT_CPP,
# a translation unit holding the archive's bytes. See EmbedArchive.cmake.
foreach(var TAR SOURCE_DIR OUTPUT_TAR OUTPUT_CPP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedArchiveScript: ${var} is not set")
  endif()
endforeach()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
# Editor leftovers and hidden files never ship.
list(FILTER files EXCLUDE REGEX "(^|/)\\.")
list(FILTER files EXCLUDE REGEX "~$")
list(SORT files)

get_filename_component(out_dir ${OUTPUT_TAR} DIRECTORY)
file(MAKE_DIRECTORY ${out_dir})

if(files)
  execute_process(
    COMMAND ${TAR} --format=ustar --no-recursion --mtime=@0 --owner=root:0 --group=root:0
            --mode=0644 --blocking-factor=1 -cf ${OUTPUT_TAR} -C ${SOURCE_DIR} -- ${files}
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "EmbedArchiveScript: tar failed (${rc}): ${err}")
  endif()
else()
  # Nothing to pack: the archive is just its two end-of-archive blocks.
  file(WRITE ${OUTPUT_TAR} "")
endif()

if(files)
  file(READ ${OUTPUT_TAR} hex HEX)
else()
  string(REPEAT "00" 1024 hex)
endif()
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")

# Sixteen bytes per line.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x..," 16 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\n  " bytes "${bytes}")

file(WRITE ${OUTPUT_CPP}
"// Generated from ${SOURCE_DIR}; do not edit.
#include \"Server/EmbeddedArchive.h\"

namespace
{
alignas(512) const std::uint8_t g_EmbeddedArchive[${size}] = {
  ${bytes}
};
}

std::span<const std::uint8_t> GetEmbeddedArchive()
{
	return {g_EmbeddedArchive, sizeof(g_EmbeddedArchive)};
}
")
