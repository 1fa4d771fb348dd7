# Compares the export table of the built library with exports.txt, which names the whole
# table of twenty.
cmake_minimum_required(VERSION 3.25)
set(table
    convertMultibyteToUnicode convertUnicodeToMultibyte createCondition createCrashHandler
    createDictionary createFileSystem createLogOut createLogger createMutex createPathMultibyte
    createPathUnicode createSemaphore createSettings createTaskLoop createTimer getIdThread
    getLocalTime getSystemTime sleepThread yeldThread)

file(STRINGS ${EXPORTS_FILE} expected REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
foreach(name IN LISTS expected)
    if(NOT name IN_LIST table)
        message(FATAL_ERROR "exports.txt names ${name}, which is not in the library's table")
    endif()
endforeach()
# Every family is built: the list names the whole table.
foreach(name IN LISTS table)
    if(NOT name IN_LIST expected)
        message(FATAL_ERROR "exports.txt lacks ${name}")
    endif()
endforeach()

if(WIN32_LANE)
    execute_process(COMMAND ${DUMP_TOOL} -p ${ARTEFACT} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
    # The name pointer table: lines "	[   N] name" after "[Ordinal/Name Pointer] Table".
    string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([^\n]+\n)*)" section "${dump}")
    set(section "${CMAKE_MATCH_1}")
    string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" rows "${section}")
    set(actual)
    foreach(row IN LISTS rows)
        string(REGEX REPLACE "^\\[ *[0-9]+\\] +" "" name "${row}")
        string(STRIP "${name}" name)
        list(APPEND actual ${name})
    endforeach()
else()
    execute_process(COMMAND ${DUMP_TOOL} -D --defined-only ${ARTEFACT}
                    OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
    string(REGEX MATCHALL "[^\n]+" rows "${dump}")
    set(actual)
    foreach(row IN LISTS rows)
        string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${row}")
        string(REGEX REPLACE "@.*$" "" name "${name}")
        list(APPEND actual ${name})
    endforeach()
endif()
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${DUMP_TOOL} failed on ${ARTEFACT}")
endif()

list(SORT expected)
list(SORT actual)
list(REMOVE_DUPLICATES actual)
if(NOT expected STREQUAL actual)
    message(FATAL_ERROR "export table mismatch\n expected: ${expected}\n actual:   ${actual}")
endif()
list(LENGTH actual count)
message(STATUS "export table holds the ${count} expected names")
