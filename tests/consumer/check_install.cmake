# Installs the build into a fresh prefix, then builds tests/consumer against it twice, with
# find_package(duolux) and with pkg-config, and runs both programs. Run by ctest:
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DLIBDIR=... -DVERSION=...
#         -DCXX=... [-DCXX_FLAGS=...] [-DTOOLCHAIN_FILE=...] [-DEMULATOR=a|b|c] -P check_install.cmake
foreach(var BUILD_DIR WORK_DIR CONSUMER_DIR LIBDIR VERSION CXX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_install: ${var} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" emulator "${EMULATOR}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "check_install: failed (${result}): ${command}")
  endif()
endfunction()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
foreach(file "${LIBDIR}/libduolux.so" include/duolux.h "${LIBDIR}/pkgconfig/duolux.pc"
        "${LIBDIR}/cmake/duolux/duoluxConfig.cmake")
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "check_install: ${file} is not installed")
  endif()
endforeach()

# With find_package.
set(toolchain_args "")
if(TOOLCHAIN_FILE)
  set(toolchain_args "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
endif()
run("${CMAKE_COMMAND}" -S "${CONSUMER_DIR}" -B "${WORK_DIR}/cmake" -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_PREFIX_PATH=${prefix}" ${toolchain_args})
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/cmake")
run(${emulator} "${WORK_DIR}/cmake/duolux_consumer")

# With pkg-config, looking at the installed duolux.pc only.
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
set(ENV{PKG_CONFIG_LIBDIR} "${prefix}/${LIBDIR}/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})
execute_process(COMMAND "${PKG_CONFIG}" --cflags --libs duolux OUTPUT_VARIABLE flags
  RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND "${PKG_CONFIG}" --variable=libdir duolux OUTPUT_VARIABLE libdir
  OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND "${PKG_CONFIG}" --modversion duolux OUTPUT_VARIABLE modversion
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0 OR NOT modversion STREQUAL VERSION)
  message(FATAL_ERROR "check_install: pkg-config duolux failed (version '${modversion}')")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run("${CXX}" ${cxx_flags} -std=c++17 "-DDUOLUX_EXPECTED_VERSION=\"${VERSION}\""
    "${CONSUMER_DIR}/consumer.cpp" ${flags} "-Wl,-rpath,${libdir}"
    -o "${WORK_DIR}/pkg-config-consumer")
run(${emulator} "${WORK_DIR}/pkg-config-consumer")
