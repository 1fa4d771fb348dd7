# Run at install time: moves the debug information of an installed PE binary into
# DEBUG_DIR/<name>.debug, strips it from the binary and links the binary to that file by a
# .gnu_debuglink (the file's name and CRC), which addr2line, lldb and scripts/read-dump.sh
# follow. The symbol table stays (about 1 MB of the DLL): without the debug file a dump's stack
# is still unwound through the library and its functions named, only without file:line.
# The tools would stamp the binary with the time of the install; it keeps its link time
# instead, so every install of one build ships the same bytes and one debug file serves the
# dumps of all of them.
# Variables: BINARY DEBUG_DIR OBJCOPY STRIP

# A little-endian 32-bit field of the file, as a number.
function(read_le32 file offset out)
    file(READ ${file} hex OFFSET ${offset} LIMIT 4 HEX)
    string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" hex "${hex}")
    math(EXPR value "0x${hex}")
    set(${out} ${value} PARENT_SCOPE)
endfunction()

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${ARGN} failed (${result}): ${errors}")
    endif()
endfunction()

read_le32(${BINARY} 60 pe_header)
math(EXPR stamp_offset "${pe_header} + 8")
read_le32(${BINARY} ${stamp_offset} link_time)

get_filename_component(name ${BINARY} NAME)
set(debug_file ${DEBUG_DIR}/${name}.debug)
file(MAKE_DIRECTORY ${DEBUG_DIR})
set(keep_stamp ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${link_time})
run(${keep_stamp} ${OBJCOPY} --only-keep-debug ${BINARY} ${debug_file})
run(${keep_stamp} ${STRIP} --strip-debug ${BINARY})
run(${keep_stamp} ${OBJCOPY} --add-gnu-debuglink=${debug_file} ${BINARY})
message(STATUS "Debug information: ${debug_file}")
