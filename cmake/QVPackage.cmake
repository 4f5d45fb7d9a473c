# Install rules and the package config that find_package(QVDjnl CONFIG) reads.
include(CMakePackageConfigHelpers)

set(qv_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/QVDjnl)

foreach(lib QVCmn QVCla QVDjnl)
  install(TARGETS ${lib} EXPORT ${lib}Targets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # Each library keeps its own namespace: QVCmn::QVCmn, QVCla::QVCla, QVDjnl::QVDjnl.
  install(EXPORT ${lib}Targets NAMESPACE ${lib}:: DESTINATION ${qv_config_dir})
endforeach()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${QV_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
# The headers the configure step writes (QVDjnlVersion.h).
install(DIRECTORY ${QV_GENERATED_INCLUDEDIR}/ DESTINATION ${QV_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

# The project's own licence, where the tool's build puts uPlot's beside it.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/qvdjnl)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QVDjnlConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QVDjnlConfig.cmake INSTALL_DESTINATION ${qv_config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QVDjnlConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QVDjnlConfig.cmake ${PROJECT_BINARY_DIR}/QVDjnlConfigVersion.cmake
  DESTINATION ${qv_config_dir})

# qvdjnl.pc in <libdir>/pkgconfig. Its prefix is relative to itself, as the
# install prefix is often chosen only at `cmake --install` time.
set(qv_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  message(FATAL_ERROR "qvdjnl.pc needs a libdir inside the prefix, not ${CMAKE_INSTALL_LIBDIR}")
endif()
file(RELATIVE_PATH QV_PC_PREFIX_FROM_PCFILEDIR /qv-prefix/${qv_pc_dir} /qv-prefix)
string(REGEX REPLACE "/$" "" QV_PC_PREFIX_FROM_PCFILEDIR "${QV_PC_PREFIX_FROM_PCFILEDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/qvdjnl.pc.in ${PROJECT_BINARY_DIR}/qvdjnl.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qvdjnl.pc DESTINATION ${qv_pc_dir})

# The Python package (pure Python over the C interface), where Debian's
# python3 looks under the prefix; it finds the library at ../../ from itself.
if(NOT WIN32)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/qvdjnl DESTINATION ${CMAKE_INSTALL_LIBDIR}/python3/dist-packages
    FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
endif()
