# What `cmake --install` puts where, and the release packages CPack makes of
# it: Pitchwork-<version>-win64.zip (everything in one folder, as a Windows
# user unzips and runs it) and pitchwork-<version>-linux-x86_64.tar.gz (the
# usual places under one prefix).
# Installing (and CPack, which installs) takes what is built and builds
# nothing itself: the package test runs beside other tests of the same tree.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CMAKE_INSTALL_DOCDIR "share/doc/pitchwork" CACHE PATH "Documentation folder")
include(GNUInstallDirs)

set(pw_shipped_programs pitchwork sim-standin pitchwork-buttons)
if(TARGET pitchwork-setup)
  list(APPEND pw_shipped_programs pitchwork-setup)
endif()
if(WIN32)
  install(TARGETS ${pw_shipped_programs} RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/Pitchwork.cfg ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  set(CPACK_PACKAGE_NAME Pitchwork)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_GENERATOR ZIP)
  set(pw_package_extension zip)
else()
  install(TARGETS ${pw_shipped_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/examples/Pitchwork.cfg DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  set(CPACK_PACKAGE_NAME pitchwork)
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_GENERATOR TGZ)
  set(pw_package_extension tar.gz)
endif()

set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Pitchwork developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Joystick buttons to rudder, elevator and aileron trim for Microsoft Flight Simulator")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(pw_package_file_name ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_PACKAGE_FILE_NAME ${pw_package_file_name})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
