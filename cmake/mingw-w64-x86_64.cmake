# Cross build for Windows x64 with Debian's MinGW-w64 (posix thread model).
#
#   cmake -S . -B build/windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The posix compilers are named explicitly: with the win32 thread model
# <mutex> and <thread> do not compile. Tests run through Wine (ctest uses
# CMAKE_CROSSCOMPILING_EMULATOR; WINEPREFIX comes from the environment).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QV_MINGW_TRIPLE}-windres)

# The target's own sysroot, plus a folder holding nothing but links to the
# host's header-only libraries (Boost; CLI11 and nlohmann_json with their
# CMake packages, whose include folder is found relative to the package
# file). Searching the
# host's /usr/include instead would put glibc headers on the compile line
# and break every compile.
if(NOT QV_MINGW_HOST_LINKS)
  set(QV_MINGW_HOST_LINKS ${CMAKE_BINARY_DIR}/mingw-host-links)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QV_MINGW_HOST_LINKS)
foreach(qv_link include/boost include/CLI share/cmake/CLI11 include/nlohmann share/cmake/nlohmann_json)
  if(EXISTS /usr/${qv_link} AND NOT EXISTS ${QV_MINGW_HOST_LINKS}/${qv_link})
    get_filename_component(qv_link_parent ${QV_MINGW_HOST_LINKS}/${qv_link} DIRECTORY)
    file(MAKE_DIRECTORY ${qv_link_parent})
    file(CREATE_LINK /usr/${qv_link} ${QV_MINGW_HOST_LINKS}/${qv_link} SYMBOLIC)
  endif()
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${QV_MINGW_TRIPLE} ${QV_MINGW_HOST_LINKS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Boost's host CMake package describes the host; take the headers only.
set(Boost_NO_BOOST_CMAKE ON)

find_program(QV_WINE_EXECUTABLE NAMES wine wine64)
if(QV_WINE_EXECUTABLE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QV_WINE_EXECUTABLE})
endif()
