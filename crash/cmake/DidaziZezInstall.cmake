# `cmake --install`: the reporter's static libraries, its public headers (dz/), its helper
# programs, the preload library, the CMake package DidaziZez (targets DidaziZez::reporter, dz_carry_reporter)
# and the pkg-config file didazizez.pc.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DZ_INSTALLED_LAYERS
  crash_platform crash_encodings crash_x86 crash_minidump crash_stack crash_options crash_debuginfo crash_modules
  crash_hooking crash_engine crash_intercept crash_capture crash_dialog_protocol crash_report crash_log
  crash_output crash_transport crash_trackers crash_delivery crash_diagnostics crash_start)
install(TARGETS ${DZ_INSTALLED_LAYERS} crash_reporter crash_qt EXPORT DidaziZezTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS dztool dzdialog dzguard RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The preload form: LD_PRELOAD=<prefix>/lib/libdidazizez-preload.so program
install(TARGETS didazizez-preload LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${DZ_CRASH_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${DZ_CRASH_DIR}/start/exports.list ${DZ_CRASH_DIR}/start/default-options.ini
              ${DZ_CRASH_DIR}/cmake/DidaziZezCarry.cmake
        DESTINATION ${CMAKE_INSTALL_DATADIR}/DidaziZez)
install(EXPORT DidaziZezTargets NAMESPACE DidaziZez:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/DidaziZez)

configure_package_config_file(${DZ_CRASH_DIR}/cmake/DidaziZezConfig.in.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/DidaziZezConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/DidaziZez
  PATH_VARS CMAKE_INSTALL_BINDIR CMAKE_INSTALL_DATADIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/DidaziZezConfigVersion.cmake
  VERSION 6.1.1 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/DidaziZezConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/DidaziZezConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/DidaziZez)

# pkg-config: the start layer whole, the other layers in the order they depend on each
# other, the libraries they need, the dynamic list and the binding at load.
set(DZ_PC_LAYERS)
foreach(layer start diagnostics delivery trackers transport output log report dialog_protocol intercept engine hooking modules debuginfo options stack
              minidump x86 encodings platform)
  string(APPEND DZ_PC_LAYERS " -lcrash_${layer}")
endforeach()
# The prefix is found from the .pc file's own place, so the installed tree can move.
file(RELATIVE_PATH DZ_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
configure_file(${DZ_CRASH_DIR}/cmake/didazizez.in.pc ${CMAKE_CURRENT_BINARY_DIR}/didazizez.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/didazizez.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
