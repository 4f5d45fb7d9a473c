# Builds and runs the consumer program against the library, as a user would.
#   cmake -DQV_MODE=install|subdir -DQV_BUILD_DIR=... -DQV_SOURCE_DIR=...
#         -DQV_WORK_DIR=... -DQV_GENERATOR=... -DQV_CXX_COMPILER=...
#         -DQV_BUILD_TYPE=... -DQV_SANITIZE_FLAGS=... -P ConsumerTest.cmake
# install: `cmake --install` of the build tree into a fresh prefix, then a
#          consumer that knows only find_package(QVDjnl CONFIG REQUIRED).
# subdir:  a consumer that takes the checkout by add_subdirectory.
# install also builds and runs examples/ against the package.
# Both copy the consumer out of the source tree first, so nothing but the
# package (or the checkout given by path) can be found.
cmake_minimum_required(VERSION 3.21)

foreach(var QV_MODE QV_SOURCE_DIR QV_WORK_DIR QV_GENERATOR QV_CXX_COMPILER)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(qv_run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(qv_last_output "${out}" PARENT_SCOPE)
endfunction()

set(pkg ${QV_SOURCE_DIR}/tests/package)
file(REMOVE_RECURSE ${QV_WORK_DIR})
file(MAKE_DIRECTORY ${QV_WORK_DIR}/src)
file(COPY ${pkg}/consumer/main.cpp DESTINATION ${QV_WORK_DIR}/src)

set(configure_args -G ${QV_GENERATOR} -DCMAKE_CXX_COMPILER=${QV_CXX_COMPILER})
if(QV_BUILD_TYPE)
  list(APPEND configure_args -DCMAKE_BUILD_TYPE=${QV_BUILD_TYPE})
endif()
if(QV_SANITIZE_FLAGS)
  # A library built with the sanitizers needs their runtime in the program.
  list(APPEND configure_args "-DCMAKE_CXX_FLAGS=${QV_SANITIZE_FLAGS}"
                             "-DCMAKE_EXE_LINKER_FLAGS=${QV_SANITIZE_FLAGS}"
                             "-DCMAKE_SHARED_LINKER_FLAGS=${QV_SANITIZE_FLAGS}")
endif()

if(QV_MODE STREQUAL "install")
  if(NOT QV_BUILD_DIR)
    message(FATAL_ERROR "QV_BUILD_DIR is not set")
  endif()
  set(prefix ${QV_WORK_DIR}/prefix)
  set(install_args --install ${QV_BUILD_DIR} --prefix ${prefix})
  if(QV_BUILD_TYPE)
    list(APPEND install_args --config ${QV_BUILD_TYPE})
  endif()
  qv_run("cmake --install" ${CMAKE_COMMAND} ${install_args})
  # The headers in a folder of their own, none loose in include/.
  foreach(header QVDjnl.h QVDjnlVersion.h qvdjnl_c.h QVCmnTime.h QVClaFile.h)
    if(NOT EXISTS ${prefix}/include/qvdjnl/${header})
      message(FATAL_ERROR "the package lacks include/qvdjnl/${header}")
    endif()
  endforeach()
  # The project's licence goes with the binaries, as every MIT-licensed copy must carry it.
  if(NOT EXISTS ${prefix}/share/doc/qvdjnl/LICENSE)
    message(FATAL_ERROR "the package lacks share/doc/qvdjnl/LICENSE")
  endif()
  # The tool embeds uPlot in every page it writes: its licence comes along.
  # (A build without the library, QV_VIEW_ASSETS off, has nothing to carry.)
  if(QV_VIEW_ASSETS AND EXISTS ${prefix}/bin/djnl AND NOT EXISTS ${prefix}/share/doc/qvdjnl/uPlot-LICENSE)
    message(FATAL_ERROR "the package has bin/djnl but lacks share/doc/qvdjnl/uPlot-LICENSE")
  endif()
  file(GLOB loose_headers ${prefix}/include/*.h)
  if(loose_headers)
    message(FATAL_ERROR "headers outside include/qvdjnl: ${loose_headers}")
  endif()
  file(COPY ${pkg}/consumer/CMakeLists.txt DESTINATION ${QV_WORK_DIR}/src)
  list(APPEND configure_args -DCMAKE_PREFIX_PATH=${prefix})
elseif(QV_MODE STREQUAL "subdir")
  file(COPY ${pkg}/consumer-subdir/CMakeLists.txt DESTINATION ${QV_WORK_DIR}/src)
  list(APPEND configure_args -DQV_CHECKOUT=${QV_SOURCE_DIR})
else()
  message(FATAL_ERROR "unknown QV_MODE '${QV_MODE}'")
endif()

qv_run("configuring the consumer" ${CMAKE_COMMAND} -S ${QV_WORK_DIR}/src -B ${QV_WORK_DIR}/build ${configure_args})
qv_run("building the consumer" ${CMAKE_COMMAND} --build ${QV_WORK_DIR}/build --parallel)

set(exe ${QV_WORK_DIR}/build/qvdjnl_consumer)
if(QV_MODE STREQUAL "subdir")
  # The checkout puts programs into its own bin folder only when top level.
  if(NOT EXISTS ${exe})
    set(exe ${QV_WORK_DIR}/build/bin/qvdjnl_consumer)
  endif()
endif()
qv_run("running the consumer" ${exe} ${QV_WORK_DIR}/consumer.djnl)
message("${qv_last_output}")
if(qv_last_output MATCHES "FAILED" OR NOT qv_last_output MATCHES "consumer passed")
  message(FATAL_ERROR "the consumer's output is not a pass:\n${qv_last_output}")
endif()

# The example programs, on their own against the installed package.
if(QV_MODE STREQUAL "install")
  file(COPY ${QV_SOURCE_DIR}/examples DESTINATION ${QV_WORK_DIR})
  qv_run("configuring the examples" ${CMAKE_COMMAND} -S ${QV_WORK_DIR}/examples -B ${QV_WORK_DIR}/examples-build
    ${configure_args})
  qv_run("building the examples" ${CMAKE_COMMAND} --build ${QV_WORK_DIR}/examples-build --parallel)
  file(MAKE_DIRECTORY ${QV_WORK_DIR}/examples-run)
  qv_run("running the examples" ${CMAKE_COMMAND}
    -DQV_RECORDER=${QV_WORK_DIR}/examples-build/qvdjnl_example_recorder
    -DQV_ANALYSIS=${QV_WORK_DIR}/examples-build/qvdjnl_example_analysis
    -DQV_WORK_DIR=${QV_WORK_DIR}/examples-run -P ${QV_WORK_DIR}/examples/RunExamples.cmake)
endif()
