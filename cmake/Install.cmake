# What `cmake --install` puts under the prefix: the server and the two tools in bin/, the
# runtime's libraries in lib/, the headers a client includes under include/tarn/, and the two
# ways for another build to find them: a CMake package (find_package(TarnLauncher) gives the
# imported target TarnLauncher::tarn_system) and a pkg-config file (tarnlauncher).
include(CMakePackageConfigHelpers)

set(TARN_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TarnLauncher)

install(TARGETS tarnlauncher tarnctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tarn_system tarn_platform EXPORT TarnLauncherTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarn)
# A client includes platform/system.h, which reaches the POSIX layer's headers by their paths
# from platform/ and platform/posix/, and the interfaces and owners of launch/ and errors/.
foreach(folder platform launch errors)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarn/${folder}
          FILES_MATCHING PATTERN "*.h")
endforeach()
install(EXPORT TarnLauncherTargets NAMESPACE TarnLauncher:: DESTINATION ${TARN_PACKAGE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TarnLauncherConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TarnLauncherConfig.cmake INSTALL_DESTINATION ${TARN_PACKAGE_DIR})
file(STRINGS ${PROJECT_SOURCE_DIR}/resources/TarnLauncher.rc TARN_VERSION_LINE REGEX "VALUE \"ProductVersion\"")
string(REGEX MATCH "[0-9]+(\\.[0-9]+)*" TARN_PACKAGE_VERSION "${TARN_VERSION_LINE}")
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TarnLauncherConfigVersion.cmake
  VERSION ${TARN_PACKAGE_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TarnLauncherConfig.cmake ${PROJECT_BINARY_DIR}/TarnLauncherConfigVersion.cmake
        DESTINATION ${TARN_PACKAGE_DIR})

# pkg-config: the same include folders and link needs, for builds without CMake.
# A sanitized build's libraries need the sanitizers in the program too; proxies are vtables
# made at run time, which the C++ type check cannot know.
if(TARN_SANITIZE)
  set(TARN_PC_SANITIZE " -fsanitize=address,undefined -fno-sanitize=vptr")
endif()
# The prefix is found from the file's own place, so that `cmake --install --prefix` may move it.
file(RELATIVE_PATH TARN_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tarnlauncher.pc.in ${PROJECT_BINARY_DIR}/tarnlauncher.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tarnlauncher.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
