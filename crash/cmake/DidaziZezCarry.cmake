# Makes `target` carry the crash reporter: its start-up linked whole, only its entry
# points exported to other modules, and the crash-reporter data section that switches
# it on, written by dztool after linking: the options of an INI file (the defaults
# when none is given) and debug data made from the program's line tables.
#   dz_carry_reporter(target [OPTIONS_INI] [DESCRIPTION text] [VERSION v])
# The description and version are what reports show for the program (items 1.2, 1.3 and
# its modules-table row); the version defaults to the project's.
# Used inside this build and from the installed package alike: DZ_REPORTER_TARGET,
# DZ_TOOL_COMMAND, DZ_DEFAULT_OPTIONS, DZ_EXPORTS_LIST and DZ_OBJCOPY say where things are,
# and the package's DZ_HELPER_FOLDER where its helper programs lie.
function(dz_carry_reporter target)
  cmake_parse_arguments(PARSE_ARGV 1 DZ "" "DESCRIPTION;VERSION" "")
  if(NOT DEFINED DZ_VERSION)
    set(DZ_VERSION ${PROJECT_VERSION})
  endif()
  target_link_libraries(${target} PRIVATE ${DZ_REPORTER_TARGET})
  # The debug data is made from the program's line tables, whatever the build type.
  target_compile_options(${target} PRIVATE -g)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${DZ_EXPORTS_LIST})
  set(options ${DZ_DEFAULT_OPTIONS})
  if(DZ_UNPARSED_ARGUMENTS)
    list(GET DZ_UNPARSED_ARGUMENTS 0 options)
  endif()
  # Given here, they win over the INI's [Version] section.
  set(version_args)
  if(NOT DZ_VERSION STREQUAL "")
    list(APPEND version_args --version ${DZ_VERSION})
  endif()
  if(DEFINED DZ_DESCRIPTION)
    list(APPEND version_args --description ${DZ_DESCRIPTION})
  endif()
  # Installed: the program takes its helpers from the package's bin folder when they are
  # not beside it.
  if(DEFINED DZ_HELPER_FOLDER)
    list(APPEND version_args --helper-folder ${DZ_HELPER_FOLDER})
  endif()
  if(TARGET dztool)
    # Built here: the helpers are put beside the program (where it looks for them first),
    # and a new dztool writes the data again.
    add_dependencies(${target} dztool dzdialog dzguard)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:dztool>)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:dzdialog> $<TARGET_FILE:dzguard>
              $<TARGET_FILE_DIR:${target}>
      VERBATIM)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env DZ_OBJCOPY=${DZ_OBJCOPY}
            ${DZ_TOOL_COMMAND} embed --options ${options} $<TARGET_FILE:${target}>
            ${version_args}
    VERBATIM)
endfunction()
