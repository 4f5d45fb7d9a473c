# Compiler flags shared by every target of the project.

# qv_target_flags(<target>): our warning set (errors with QV_WERROR) and the
# sanitizers when QV_SANITIZE is on. Applied to our own targets only, never
# to third-party code built beside them.
function(qv_target_flags target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    if(QV_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

if(QV_SANITIZE)
  # Everything, gtest included, is built with the sanitizers so that
  # containers crossing into test code are instrumented alike.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# qv_object_library(<name> <building-macro> <sources...>): the compiled
# sources of one library. The building macro (QVCLA_BUILDING ...) is PUBLIC
# so that tests linking the objects see dllexport, not dllimport.
function(qv_object_library name building)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/include ${QV_GENERATED_INCLUDEDIR})
  target_compile_definitions(${name} PUBLIC ${building})
  qv_target_flags(${name})
endfunction()
