# Installs a plinth build tree into a fresh prefix, then builds the consumer host against it
# twice, through the CMake package and through pkg-config alone, and runs each build.
# -D: BUILD_DIR SOURCE_DIR WORK_DIR VERSION GENERATOR [TOOLCHAIN EMULATOR FLAGS LINK_FLAGS
#     RUNTIME_DLL]

function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                    ERROR_VARIABLE output TIMEOUT 240)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${what} failed (${result}):\n${output}")
    endif()
    set(last_output "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
message(STATUS "installed into ${prefix}")

set(common_args -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release
                "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}"
                -DPLINTH_CONSUMER_EXPECTED_VERSION=${VERSION})
if(TOOLCHAIN)
    list(APPEND common_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()

# The log file goes to a folder of this run (Linux); Wine keeps it in its prefix.
set(home ${WORK_DIR}/home)
file(MAKE_DIRECTORY ${home}/config ${home}/data)
set(run_env HOME=${home} XDG_CONFIG_HOME=${home}/config XDG_DATA_HOME=${home}/data)

foreach(mode package pkgconfig)
    set(build ${WORK_DIR}/${mode})
    if(mode STREQUAL "package")
        set(env_args)
        set(mode_args -DCMAKE_PREFIX_PATH=${prefix})
        set(library_path "") # the imported target gives the build its run path
    else()
        # Only the installed .pc file is seen, also on the cross lane.
        set(env_args PKG_CONFIG_LIBDIR=${prefix}/lib/pkgconfig PKG_CONFIG_PATH=)
        set(mode_args -DPLINTH_CONSUMER_PKGCONFIG=ON)
        set(library_path LD_LIBRARY_PATH=${prefix}/lib)
    endif()
    run("configure (${mode})" ${CMAKE_COMMAND} -E env ${env_args}
        ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} ${common_args} ${mode_args})
    string(REGEX MATCH "plinth [^\n]*" found "${last_output}")
    message(STATUS "${mode}: ${found}")
    run("build (${mode})" ${CMAKE_COMMAND} --build ${build})
    if(EMULATOR)
        if(RUNTIME_DLL)
            file(COPY ${RUNTIME_DLL} DESTINATION ${build})
        endif()
        # The installed bin/ holds the DLL; Wine looks there through WINEPATH.
        run("run (${mode})" ${CMAKE_COMMAND} -E env ${run_env} WINEPATH=Z:${prefix}/bin
            ${EMULATOR} ${build}/plinth_consumer.exe)
    else()
        run("run (${mode})" ${CMAKE_COMMAND} -E env ${run_env} ${library_path}
            ${build}/plinth_consumer)
    endif()
    message(STATUS "${mode}: ${last_output}")
endforeach()
