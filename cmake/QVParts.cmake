# The optional parts of the build and what each needs beyond a compiler,
# CMake and Boost. Each prerequisite is looked for once, here, and each part
# that cannot be built is named once in the configure output (a status line
# "not built: <part>: <why>"). With QV_REQUIRE_ALL (on by default when the
# environment sets CI) a missing prerequisite stops the configure step with
# one line naming it instead: in CI no suite may silently drop out.
#
# Sets QV_HAVE_<PART> for the folders that build the parts:
#   GTEST            the test suites (GoogleTest with GoogleMock)
#   BENCHMARK        bench/ (Google Benchmark and SQLite, Linux only)
#   CLI11            the djnl tool and every suite that runs it
#   NLOHMANN_JSON    the tool's formatting and view tests
#   VIEW_ASSETS      djnl view's charting library (npm, scripts/deps.sh)
#   PYTHON           the tool's process tests and the documents' examples
#   PYTHON_PACKAGE   the Python package's suite (/usr/bin/python3 and modules)
#   NODE             the browser tests of djnl view
#   CSHARP           the C# binding's tests (Mono's C# compiler and runtime)

set(qv_ci_default OFF)
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" MATCHES "^(|0|false|FALSE|no|NO|off|OFF)$")
  set(qv_ci_default ON)
endif()
option(QV_REQUIRE_ALL "Fail the configure step when any part cannot be built (default: on when CI is set)"
  ${qv_ci_default})

# qv_part_missing(<part> <why>): the part is left out of this build.
function(qv_part_missing part why)
  if(QV_REQUIRE_ALL)
    # The leading space keeps CMake from folding the line.
    message(FATAL_ERROR " ${part}: ${why} (every part is required: QV_REQUIRE_ALL, CI)")
  endif()
  get_property(named GLOBAL PROPERTY QV_PARTS_NAMED)
  if(NOT part IN_LIST named)
    set_property(GLOBAL APPEND PROPERTY QV_PARTS_NAMED "${part}")
    message(STATUS "not built: ${part}: ${why}")
  endif()
endfunction()

# A part that was switched off is not missing: nothing is said of it.
set(QV_HAVE_GTEST OFF)
if(QV_BUILD_TESTS)
  if(CMAKE_CROSSCOMPILING)
    # No GTest package for the target: tests/ builds it from Debian's sources.
    set(QV_GTEST_SOURCE_DIR /usr/src/googletest)
    if(EXISTS ${QV_GTEST_SOURCE_DIR}/CMakeLists.txt)
      set(QV_HAVE_GTEST ON)
    else()
      qv_part_missing("the test suites" "no GoogleTest sources in ${QV_GTEST_SOURCE_DIR} (Debian package googletest)")
    endif()
  else()
    find_package(GTest QUIET)
    if(TARGET GTest::gtest AND TARGET GTest::gmock)
      set(QV_HAVE_GTEST ON)
    else()
      qv_part_missing("the test suites" "GoogleTest with GoogleMock not found (Debian packages libgtest-dev libgmock-dev)")
    endif()
  endif()
endif()

set(QV_HAVE_BENCHMARK OFF)
if(QV_BUILD_BENCH AND NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  find_package(benchmark QUIET)
  find_package(SQLite3 QUIET)
  if(NOT benchmark_FOUND)
    qv_part_missing("the benchmarks" "Google Benchmark not found (Debian package libbenchmark-dev)")
  elseif(NOT SQLite3_FOUND)
    qv_part_missing("the benchmarks" "SQLite not found (Debian package libsqlite3-dev)")
  else()
    set(QV_HAVE_BENCHMARK ON)
  endif()
endif()

set(QV_HAVE_CLI11 OFF)
set(QV_HAVE_VIEW_ASSETS OFF)
if(QV_BUILD_TOOLS)
  find_package(CLI11 CONFIG QUIET)
  if(CLI11_FOUND)
    set(QV_HAVE_CLI11 ON)
  else()
    qv_part_missing("the djnl tool and its tests" "CLI11 not found (Debian package libcli11-dev)")
  endif()
  # djnl view embeds the charting library that scripts/deps.sh installs with
  # npm (tools/djnl/view/package-lock.json); without it the tool is built and
  # its view command says how to get the library.
  set(QV_UPLOT_DIR ${PROJECT_SOURCE_DIR}/tools/djnl/view/node_modules/uplot)
  if(QV_HAVE_CLI11)
    if(EXISTS ${QV_UPLOT_DIR}/dist/uPlot.iife.min.js)
      set(QV_HAVE_VIEW_ASSETS ON)
    else()
      qv_part_missing("djnl view and its tests"
        "tools/djnl/view/node_modules/uplot is missing; run scripts/deps.sh")
    endif()
  endif()
endif()

set(QV_HAVE_NLOHMANN_JSON OFF)
set(QV_HAVE_PYTHON OFF)
set(QV_HAVE_PYTHON_PACKAGE OFF)
set(QV_HAVE_NODE OFF)
if(QV_HAVE_GTEST AND QV_HAVE_CLI11)
  find_package(nlohmann_json 3 CONFIG QUIET)
  if(nlohmann_json_FOUND)
    set(QV_HAVE_NLOHMANN_JSON ON)
  else()
    qv_part_missing("the tool's formatting and view tests" "nlohmann_json not found (Debian package nlohmann-json3-dev)")
  endif()
  if(NOT CMAKE_CROSSCOMPILING)
    find_package(Python3 COMPONENTS Interpreter QUIET)
    if(Python3_FOUND)
      set(QV_HAVE_PYTHON ON)
    else()
      qv_part_missing("the tool's process tests" "no Python 3 interpreter (Debian package python3)")
    endif()
    # The Python package's suite runs Debian's interpreter, whose modules
    # scripts/deps.sh installs. The sanitizer build leaves it out: its
    # library needs the sanitizer runtime loaded first.
    set(QV_PYTHON /usr/bin/python3)
    if(NOT QV_SANITIZE)
      execute_process(COMMAND ${QV_PYTHON} -c
          "import importlib.util as u, sys; m=[n for n in ('pytest','numpy','pandas','dask','distributed') if u.find_spec(n) is None]; print(' '.join(m)); sys.exit(1 if m else 0)"
        RESULT_VARIABLE qv_python_result OUTPUT_VARIABLE qv_python_missing ERROR_QUIET
        OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(qv_python_result EQUAL 0)
        set(QV_HAVE_PYTHON_PACKAGE ON)
      elseif(qv_python_missing)
        qv_part_missing("the Python package's tests"
          "${QV_PYTHON} lacks the modules ${qv_python_missing} (scripts/deps.sh installs them)")
      else()
        qv_part_missing("the Python package's tests" "no ${QV_PYTHON} (Debian package python3)")
      endif()
    endif()
    # The browser suites run node; without chromium or their npm packages
    # they report skipped at run time (failed with QVDJNL_REQUIRE_BROWSER=1),
    # and that is said here once as well.
    if(QV_HAVE_VIEW_ASSETS)
      find_program(QV_NODE node)
      find_program(QV_CHROMIUM NAMES chromium chromium-browser)
      if(NOT QV_NODE)
        qv_part_missing("the browser tests of djnl view" "no node (Debian package nodejs)")
      else()
        set(QV_HAVE_NODE ON)
        if(NOT EXISTS ${PROJECT_SOURCE_DIR}/tests/view/node_modules/playwright-core/package.json)
          qv_part_missing("the browser tests of djnl view"
            "tests/view/node_modules is missing; run scripts/deps.sh")
        elseif(NOT QV_CHROMIUM)
          qv_part_missing("the browser tests of djnl view" "no chromium (Debian package chromium)")
        endif()
      endif()
    endif()
  endif()
endif()

# The C# binding's tests compile bindings/csharp with Mono's C# compiler and
# run it on the built library. Host programs only; the sanitizer build
# leaves them out, its library needing the sanitizer runtime loaded first.
set(QV_HAVE_CSHARP OFF)
if(QV_HAVE_GTEST AND NOT CMAKE_CROSSCOMPILING AND NOT QV_SANITIZE)
  find_program(QV_MCS mcs)
  find_program(QV_MONO mono)
  if(QV_MCS AND QV_MONO)
    set(QV_HAVE_CSHARP ON)
  else()
    qv_part_missing("the C# binding's tests" "no Mono C# compiler and runtime (Debian package mono-mcs)")
  endif()
endif()
