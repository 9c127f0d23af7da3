# Builds Apache Thrift 0.17's C++ library for the Thrift module and puts it where Thrift.Build.cs
# looks: its headers and Boost's in include/, the static library in lib/Win64/.
#
#   cmake -DTHRIFT_SOURCE=C:/src/thrift-0.17.0 -DBOOST_ROOT=C:/src/boost_1_81_0 -P BuildThrift.cmake
#
# THRIFT_SOURCE  the unpacked source release of Apache Thrift 0.17.0
# BOOST_ROOT     a folder holding Boost's headers (boost/...), 1.56 or later; nothing of Boost is
#                compiled, Thrift's headers use header-only parts
# GENERATOR      CMake generator (default: Visual Studio 15 2017, for x64)
# TOOLCHAIN      a CMake toolchain file, for a cross build (optional)
# CXX_FLAGS      extra compiler flags (optional)
# LAUNCHER       a compiler launcher such as ccache (optional)
# OUTPUT         where include/ and lib/Win64/ go (default: this folder)
#
# The library is Release with the shared C runtime (/MD, thriftmd.lib), as every engine
# configuration links; only the C++ library is built (no compiler, tests, OpenSSL, zlib or libevent).
cmake_minimum_required(VERSION 3.10)

get_filename_component(HERE "${CMAKE_CURRENT_LIST_FILE}" DIRECTORY)
if(NOT OUTPUT)
  set(OUTPUT "${HERE}")
endif()
foreach(required THRIFT_SOURCE BOOST_ROOT)
  if(NOT ${required})
    message(FATAL_ERROR "BuildThrift: give -D${required}=... (see the top of ${CMAKE_CURRENT_LIST_FILE})")
  endif()
endforeach()
if(NOT EXISTS "${THRIFT_SOURCE}/lib/cpp/src/thrift/Thrift.h")
  message(FATAL_ERROR "BuildThrift: ${THRIFT_SOURCE} is not Apache Thrift's source (no lib/cpp/src/thrift/Thrift.h)")
endif()
file(STRINGS "${THRIFT_SOURCE}/CMakeLists.txt" version_line REGEX "^project\\(.*VERSION")
if(NOT version_line MATCHES "VERSION 0\\.17\\.")
  message(WARNING "BuildThrift: the plugin is built and tested with Thrift 0.17; ${THRIFT_SOURCE} says: ${version_line}")
endif()
if(NOT EXISTS "${BOOST_ROOT}/boost/numeric/conversion/cast.hpp")
  message(FATAL_ERROR "BuildThrift: ${BOOST_ROOT} holds no Boost headers (no boost/numeric/conversion/cast.hpp)")
endif()

set(build "${OUTPUT}/Build")
set(install "${build}/install")
set(generator_args)
if(GENERATOR)
  list(APPEND generator_args -G "${GENERATOR}")
elseif(CMAKE_HOST_WIN32)
  list(APPEND generator_args -G "Visual Studio 15 2017" -A x64)
endif()
if(TOOLCHAIN)
  list(APPEND generator_args "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
endif()
if(LAUNCHER)
  list(APPEND generator_args "-DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER}" "-DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER}")
endif()
if(CXX_FLAGS)
  list(APPEND generator_args "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
endif()

function(run what)
  message(STATUS "BuildThrift: ${what}")
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "BuildThrift: ${what} failed (${status}):\n${out}")
  endif()
endfunction()

run("configuring in ${build}" "${CMAKE_COMMAND}" -S "${THRIFT_SOURCE}" -B "${build}" ${generator_args}
  -DCMAKE_BUILD_TYPE=Release "-DCMAKE_INSTALL_PREFIX=${install}" "-DBoost_INCLUDE_DIR=${BOOST_ROOT}"
  -DBUILD_COMPILER=OFF -DBUILD_TESTING=OFF -DBUILD_TUTORIALS=OFF -DBUILD_SHARED_LIBS=OFF -DWITH_MT=OFF
  -DWITH_AS3=OFF -DWITH_C_GLIB=OFF -DWITH_JAVA=OFF -DWITH_JAVASCRIPT=OFF -DWITH_NODEJS=OFF -DWITH_PYTHON=OFF
  -DWITH_ZLIB=OFF -DWITH_LIBEVENT=OFF -DWITH_QT5=OFF -DWITH_OPENSSL=OFF)
run("building" "${CMAKE_COMMAND}" --build "${build}" --config Release)
run("installing into ${install}" "${CMAKE_COMMAND}" --install "${build}" --config Release)

file(REMOVE_RECURSE "${OUTPUT}/include" "${OUTPUT}/lib/Win64")
file(MAKE_DIRECTORY "${OUTPUT}/include" "${OUTPUT}/lib/Win64")
file(COPY "${install}/include/thrift" DESTINATION "${OUTPUT}/include")
get_filename_component(boost_headers "${BOOST_ROOT}/boost" REALPATH)
file(COPY "${boost_headers}/" DESTINATION "${OUTPUT}/include/boost")
file(GLOB libraries "${install}/lib/*thrift*.lib" "${install}/lib/libthrift*.a")
if(NOT libraries)
  message(FATAL_ERROR "BuildThrift: the build installed no Thrift library into ${install}/lib")
endif()
file(COPY ${libraries} DESTINATION "${OUTPUT}/lib/Win64")
if(CMAKE_HOST_WIN32 AND NOT TOOLCHAIN AND NOT EXISTS "${OUTPUT}/lib/Win64/thriftmd.lib")
  message(FATAL_ERROR "BuildThrift: no thriftmd.lib was made; Thrift.Build.cs links that one")
endif()
message(STATUS "BuildThrift: Thrift's headers and Boost's are in ${OUTPUT}/include, the library in ${OUTPUT}/lib/Win64")
