# The crash reporter as an installed package:
#   find_package(DidaziZez CONFIG REQUIRED)
#   target_link_libraries(program PRIVATE DidaziZez::reporter)   # or let the next line do it
#   dz_carry_reporter(program [OPTIONS_INI] [DESCRIPTION text] [VERSION v])
@PACKAGE_INIT@

# This package's own paths first: a dependency's config (Qt's) sets PACKAGE_PREFIX_DIR too.
find_program(DZ_OBJCOPY objcopy REQUIRED)
set_and_check(DZ_TOOL_COMMAND "@PACKAGE_CMAKE_INSTALL_BINDIR@/dztool")
set_and_check(DZ_HELPER_FOLDER "@PACKAGE_CMAKE_INSTALL_BINDIR@")
set_and_check(DZ_DEFAULT_OPTIONS "@PACKAGE_CMAKE_INSTALL_DATADIR@/DidaziZez/default-options.ini")
set_and_check(DZ_EXPORTS_LIST "@PACKAGE_CMAKE_INSTALL_DATADIR@/DidaziZez/exports.list")
set(DZ_REPORTER_TARGET DidaziZez::reporter)
include("@PACKAGE_CMAKE_INSTALL_DATADIR@/DidaziZez/DidaziZezCarry.cmake")

include(CMakeFindDependencyMacro)
# Qt Widgets only for DidaziZez::qt: a console program needs no Qt.
find_package(Qt6 QUIET COMPONENTS Widgets)
find_dependency(OpenSSL)
find_dependency(CURL)
find_dependency(ZLIB)
find_dependency(PkgConfig)
if(NOT TARGET PkgConfig::DZ_LIBDW)
  pkg_check_modules(DZ_LIBDW REQUIRED IMPORTED_TARGET libdw)
endif()
if(NOT TARGET PkgConfig::DZ_LIBELF)
  pkg_check_modules(DZ_LIBELF REQUIRED IMPORTED_TARGET libelf)
endif()
if(NOT TARGET PkgConfig::DZ_LIBDEFLATE)
  pkg_check_modules(DZ_LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
endif()
if(NOT TARGET PkgConfig::MINIZIP)
  pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/DidaziZezTargets.cmake)

check_required_components(DidaziZez)
