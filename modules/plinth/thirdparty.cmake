# Third-party code linked into plinth: Breakpad's in-process crash-dump client, built from
# source as a static library (the Windows client on win32, the Linux client elsewhere).
# Breakpad's own sources get neither the project's warnings nor -Werror.

set(PLINTH_BREAKPAD_DIR "${PROJECT_SOURCE_DIR}/node_modules/minidump/deps/breakpad"
    CACHE PATH "Breakpad source tree (the folder that holds src/ and LICENSE)")

set(breakpad_src ${PLINTH_BREAKPAD_DIR}/src)
if(NOT EXISTS ${breakpad_src}/google_breakpad/common/minidump_format.h)
    message(FATAL_ERROR "No Breakpad sources in PLINTH_BREAKPAD_DIR=${PLINTH_BREAKPAD_DIR} "
                        "(run scripts/setup.sh, or point PLINTH_BREAKPAD_DIR at a Breakpad tree)")
endif()

# config.h of the autotools build, written for this lane.
set(breakpad_config_dir ${CMAKE_CURRENT_BINARY_DIR}/breakpad_config)
if(WIN32)
    set(breakpad_config "/* Breakpad client configuration for mingw-w64. */\n")
else()
    set(breakpad_config "/* Breakpad client configuration for glibc. */\n"
                        "#define HAVE_GETCONTEXT 1\n#define HAVE_GETRANDOM 1\n"
                        "#define HAVE_SYS_RANDOM_H 1\n")
    string(JOIN "" breakpad_config ${breakpad_config})
endif()
file(CONFIGURE OUTPUT ${breakpad_config_dir}/config.h CONTENT "${breakpad_config}")

if(WIN32)
    set(breakpad_sources
        client/windows/handler/exception_handler.cc
        client/windows/crash_generation/crash_generation_client.cc
        common/windows/guid_string.cc
        common/windows/string_utils.cc)
    set(breakpad_include_dirs ${breakpad_src} ${breakpad_config_dir})
else()
    # The sources of libbreakpad_client.a (Makefile.am); getcontext comes from glibc.
    set(breakpad_sources
        client/linux/crash_generation/crash_generation_client.cc
        client/linux/crash_generation/crash_generation_server.cc
        client/linux/dump_writer_common/thread_info.cc
        client/linux/dump_writer_common/ucontext_reader.cc
        client/linux/handler/exception_handler.cc
        client/linux/handler/minidump_descriptor.cc
        client/linux/log/log.cc
        client/linux/microdump_writer/microdump_writer.cc
        client/linux/minidump_writer/linux_core_dumper.cc
        client/linux/minidump_writer/linux_dumper.cc
        client/linux/minidump_writer/linux_ptrace_dumper.cc
        client/linux/minidump_writer/minidump_writer.cc
        client/linux/minidump_writer/pe_file.cc
        client/minidump_file_writer.cc
        common/convert_UTF.cc
        common/md5.cc
        common/string_conversion.cc
        common/linux/elf_core_dump.cc
        common/linux/elfutils.cc
        common/linux/file_id.cc
        common/linux/guid_creator.cc
        common/linux/linux_libc_support.cc
        common/linux/memory_mapped_file.cc
        common/linux/safe_readlink.cc)
    # The system-call header: inside the tree in a Breakpad checkout, beside it in the
    # npm package's layout.
    set(breakpad_lss_root "")
    foreach(candidate ${breakpad_src} ${PLINTH_BREAKPAD_DIR}/..)
        if(EXISTS ${candidate}/third_party/lss/linux_syscall_support.h)
            get_filename_component(breakpad_lss_root ${candidate} ABSOLUTE)
            break()
        endif()
    endforeach()
    if(breakpad_lss_root STREQUAL "")
        message(FATAL_ERROR "third_party/lss/linux_syscall_support.h not found in or beside "
                            "${PLINTH_BREAKPAD_DIR}")
    endif()
    set(breakpad_include_dirs ${breakpad_src} ${breakpad_config_dir})
    if(NOT breakpad_lss_root STREQUAL breakpad_src)
        list(APPEND breakpad_include_dirs ${breakpad_lss_root})
    endif()
endif()

# Fixes to the pinned sources, kept as patches beside this file and applied to copies in the
# build tree (the source tree stays as it was installed). A patched header is found first on
# the include path; a patched source replaces the original in the list.
find_program(PLINTH_PATCH patch REQUIRED)
file(GLOB breakpad_patches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/breakpad-patches/*.patch)
list(SORT breakpad_patches)
set(breakpad_patched ${CMAKE_CURRENT_BINARY_DIR}/breakpad_patched)
set(breakpad_staging ${CMAKE_CURRENT_BINARY_DIR}/breakpad_patching)
file(REMOVE_RECURSE ${breakpad_staging})
set(breakpad_patched_files "")
foreach(patch IN LISTS breakpad_patches)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patch})
    file(STRINGS ${patch} targets REGEX "^\\+\\+\\+ b/")
    foreach(target_line IN LISTS targets)
        string(REGEX REPLACE "^\\+\\+\\+ b/([^\t ]+).*" "\\1" file "${target_line}")
        if(NOT file IN_LIST breakpad_patched_files)
            configure_file(${PLINTH_BREAKPAD_DIR}/${file} ${breakpad_staging}/${file} COPYONLY)
            list(APPEND breakpad_patched_files ${file})
        endif()
    endforeach()
    execute_process(COMMAND ${PLINTH_PATCH} -p1 --batch --forward --silent
                            -d ${breakpad_staging} -i ${patch}
                    RESULT_VARIABLE patch_result OUTPUT_VARIABLE patch_output
                    ERROR_VARIABLE patch_output)
    if(NOT patch_result EQUAL 0)
        message(FATAL_ERROR "${patch} does not apply to ${PLINTH_BREAKPAD_DIR}:\n${patch_output}")
    endif()
endforeach()
# Copied only when changed, so a new configure rebuilds nothing.
foreach(file IN LISTS breakpad_patched_files)
    get_filename_component(folder ${breakpad_patched}/${file} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(COPY_FILE ${breakpad_staging}/${file} ${breakpad_patched}/${file} ONLY_IF_DIFFERENT)
endforeach()
file(REMOVE_RECURSE ${breakpad_staging})
# A copy that no patch makes any more would still shadow the original on the include path.
file(GLOB_RECURSE breakpad_kept RELATIVE ${breakpad_patched} ${breakpad_patched}/*)
foreach(file IN LISTS breakpad_kept)
    if(NOT file IN_LIST breakpad_patched_files)
        file(REMOVE ${breakpad_patched}/${file})
    endif()
endforeach()
list(PREPEND breakpad_include_dirs ${breakpad_patched}/src)

set(breakpad_source_paths "")
foreach(source IN LISTS breakpad_sources)
    if("src/${source}" IN_LIST breakpad_patched_files)
        list(APPEND breakpad_source_paths ${breakpad_patched}/src/${source})
    else()
        list(APPEND breakpad_source_paths ${breakpad_src}/${source})
    endif()
endforeach()
set(breakpad_sources ${breakpad_source_paths})

add_library(plinth_breakpad STATIC ${breakpad_sources})
target_include_directories(plinth_breakpad SYSTEM PUBLIC ${breakpad_include_dirs})
target_compile_options(plinth_breakpad PRIVATE -w)
if(NOT PLINTH_SANITIZER STREQUAL "")
    # The sanitizers check the project's code; Breakpad's own (a dump writer that reads raw
    # kernel records from a cloned process) is left as it ships.
    target_compile_options(plinth_breakpad PRIVATE -fno-sanitize=all)
endif()
if(WIN32)
    target_compile_definitions(plinth_breakpad PRIVATE UNICODE _UNICODE)
else()
    target_compile_definitions(plinth_breakpad PRIVATE HAVE_CONFIG_H)
    target_link_libraries(plinth_breakpad PUBLIC Threads::Threads)
endif()
set_target_properties(plinth_breakpad PROPERTIES POSITION_INDEPENDENT_CODE ON)

target_link_libraries(plinth_deps INTERFACE plinth_breakpad)
target_include_directories(plinth_objects SYSTEM PRIVATE ${breakpad_include_dirs})

# The symbol-file writer for Linux modules, a tool of this machine that scripts/read-dump.sh
# uses: built from the same sources, with neither sanitizers nor the project's warnings.
if(NOT WIN32)
    find_package(ZLIB)
    if(ZLIB_FOUND)
        set(dump_syms_sources
            common/dwarf_cfi_to_module.cc common/dwarf_cu_to_module.cc
            common/dwarf_line_to_module.cc common/dwarf_range_list_handler.cc common/language.cc
            common/module.cc common/path_helper.cc common/stabs_reader.cc common/stabs_to_module.cc
            common/dwarf/bytereader.cc common/dwarf/dwarf2diehandler.cc
            common/dwarf/dwarf2reader.cc common/dwarf/elf_reader.cc common/linux/crc32.cc
            common/linux/dump_symbols.cc common/linux/elf_symbols_to_module.cc
            common/linux/elfutils.cc common/linux/file_id.cc common/linux/linux_libc_support.cc
            common/linux/memory_mapped_file.cc common/linux/safe_readlink.cc
            tools/linux/dump_syms/dump_syms.cc)
        list(TRANSFORM dump_syms_sources PREPEND ${breakpad_src}/)
        add_executable(breakpad_dump_syms ${dump_syms_sources})
        set_target_properties(breakpad_dump_syms PROPERTIES OUTPUT_NAME dump_syms
                              COMPILE_OPTIONS "-w" LINK_OPTIONS "")
        target_include_directories(breakpad_dump_syms PRIVATE ${breakpad_include_dirs})
        target_compile_definitions(breakpad_dump_syms PRIVATE HAVE_A_OUT_H)
        target_link_libraries(breakpad_dump_syms PRIVATE ZLIB::ZLIB)
    else()
        message(STATUS "zlib not found: no dump_syms, so scripts/read-dump.sh cannot read Linux "
                       "dumps from this build")
    endif()
endif()

# Breakpad's licence travels with the library that contains it (in the Debian packages, inside
# their copyright files).
set(breakpad_notice ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/breakpad-LICENSE.txt)
configure_file(${PLINTH_BREAKPAD_DIR}/LICENSE ${breakpad_notice} COPYONLY)
if(NOT PLINTH_DEBIAN_LAYOUT)
    install(FILES ${breakpad_notice} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
endif()
