# Packages, made by CPack from the install rules (scripts/package.sh): on win32 one zip of
# everything installed; on Linux the Debian packages libplinth<major> (component runtime) and
# libplinth-dev (component development).

set(PLINTH_PACKAGE_MAINTAINER
    "plinth maintainers <maintainers@users.noreply.c-seed-33d866c6.example>"
    CACHE STRING "The Maintainer field of the Debian packages and their changelog")
set(PLINTH_RUNTIME_PACKAGE libplinth${PROJECT_VERSION_MAJOR})
set(PLINTH_DEVELOPMENT_PACKAGE libplinth-dev)

if(WIN32)
    # The DLL and the settings tool ship stripped; their debug information goes to debug/,
    # linked from each binary, for reading dumps (scripts/read-dump.sh).
    set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}") # read at install time
    foreach(target plinth plinth-settings)
        install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\"
            \"-DBINARY=${installed}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\"
            \"-DDEBUG_DIR=${installed}/debug\"
            \"-DOBJCOPY=${CMAKE_OBJCOPY}\" \"-DSTRIP=${CMAKE_STRIP}\"
            -P \"${CMAKE_CURRENT_LIST_DIR}/split-debug.cmake\" COMMAND_ERROR_IS_FATAL ANY)"
            COMPONENT runtime)
    endforeach()
endif()

if(PLINTH_DEBIAN_LAYOUT)
    # Each package's /usr/share/doc/<package>: copyright (plinth's and Breakpad's terms, in
    # Debian's machine-readable format) and the changelog (changelog.gz: the packages are
    # made by plinth itself, so they are native ones, without a Debian revision).
    file(STRINGS ${PLINTH_BREAKPAD_DIR}/LICENSE breakpad_license)
    set(copyright_text "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: plinth

Files: *
Copyright: the plinth developers
License: plinth
 plinth's own code is distributed on the terms its developers give with each release.

Files: node_modules/minidump/deps/breakpad/*
Copyright: 2006 Google LLC, and the holders named below
Comment: Breakpad's crash-dump client, built into the library from these sources.
License: Breakpad
")
    foreach(line IN LISTS breakpad_license)
        string(STRIP "${line}" stripped)
        if(stripped STREQUAL "")
            string(APPEND copyright_text " .\n")
        else()
            string(APPEND copyright_text " ${line}\n")
        endif()
    endforeach()
    set(debian_docs ${CMAKE_CURRENT_BINARY_DIR}/debian-docs)
    file(CONFIGURE OUTPUT ${debian_docs}/copyright CONTENT "${copyright_text}")
    # One entry for the release; its date follows SOURCE_DATE_EPOCH when set.
    string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    file(CONFIGURE OUTPUT ${debian_docs}/changelog CONTENT
"plinth (${PROJECT_VERSION}) stable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${PLINTH_PACKAGE_MAINTAINER}  ${changelog_date}
")
    execute_process(COMMAND gzip -9nc INPUT_FILE ${debian_docs}/changelog
                    OUTPUT_FILE ${debian_docs}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
    foreach(component runtime development)
        string(TOUPPER ${component} upper)
        install(FILES ${debian_docs}/copyright ${debian_docs}/changelog.gz
                DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PLINTH_${upper}_PACKAGE}
                COMPONENT ${component})
    endforeach()
endif()

set(CPACK_PACKAGE_NAME plinth)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_VERBATIM_VARIABLES ON)
if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME plinth-${PROJECT_VERSION}-win32)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PLINTH_PACKAGE_MAINTAINER})
    set(CPACK_DEBIAN_PACKAGE_SOURCE plinth)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # Stripped, with the debug information in a -dbgsym package, as Debian builds them (CPack
    # strips what it splits: CPACK_STRIP_FILES would leave it nothing to split).
    set(CPACK_DEBIAN_RUNTIME_DEBUGINFO_PACKAGE ON)
    set(plinth_summary "foundation library of a family of desktop applications")
    set(plinth_about "plinth gives applications reference-counted objects behind abstract
interfaces, a process-wide logger with a rotating log file, synchronisation
objects and a cooperative task loop, time values and timers, UTF-8 and
UTF-16 paths, file-system operations, a thread-safe typed dictionary and a
crash handler that writes minidumps.")

    set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${PLINTH_RUNTIME_PACKAGE})
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "${plinth_summary}
${plinth_about}

This package holds the shared library and plinth-settings, which shows
and changes the settings that the library reads.")
    # Its dependencies from what its binaries link (dpkg-shlibdeps); a shlibs file for the
    # packages that link it, and ldconfig run by trigger.
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
    set(debian_triggers ${CMAKE_CURRENT_BINARY_DIR}/debian-control/triggers)
    file(CONFIGURE OUTPUT ${debian_triggers} CONTENT "activate-noawait ldconfig\n")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${debian_triggers})

    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${PLINTH_DEVELOPMENT_PACKAGE})
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
    set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "${plinth_summary} (development files)
${plinth_about}

This package holds the headers, the link to the library, the CMake
package (find_package(plinth)) and the pkg-config file.")
    # The same version of the library: libplinth-dev depends on libplinth1 (= version).
    set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
    set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
endif()
include(CPack)
