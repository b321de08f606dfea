# fotello_library(NAME DIRS dir... LIBS lib...)
# A static library of every .cpp file directly in the given folders (relative to the project
# root). New classes need no edit here: add the .h/.cpp pair and re-run the build.
function(fotello_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# fotello_test(NAME DIRS dir... [EXCLUDE dir...] LIBS lib...)
# One GoogleTest executable of every *Test.cpp file below the given folders (but not below the
# excluded ones), registered with CTest; it lands in FOTELLO_TEST_OUTPUT_DIRECTORY.
function(fotello_test name)
  cmake_parse_arguments(ARG "" "" "DIRS;EXCLUDE;LIBS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*Test.cpp)
    list(APPEND sources ${found})
  endforeach()
  foreach(dir IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/${dir}/")
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${FOTELLO_TEST_OUTPUT_DIRECTORY})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} fotello_testsupport GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "FOTELLO_BUILD_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# fotello_install_program(TARGET)
# Installs the program into bin/ under the prefix, stripped of its symbols and debug information
# when FOTELLO_INSTALL_STRIPPED is on (the build tree keeps them).
function(fotello_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(FOTELLO_INSTALL_STRIPPED AND CMAKE_STRIP)
    install(CODE "
      set(program \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\")
      message(STATUS \"Stripping: \${program}\")
      execute_process(COMMAND \"${CMAKE_STRIP}\" \"\${program}\" RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR \"cannot strip \${program}\")
      endif()")
  endif()
endfunction()

# fotello_install_configured(TEMPLATE DESTINATION)
# Installs TEMPLATE (a file of the current source folder ending in .in, with @CMAKE_INSTALL_FULL_BINDIR@
# and @CMAKE_INSTALL_FULL_DOCDIR@ in it) without its .in into DESTINATION (relative to the prefix),
# filled in at install time: its paths are under the prefix the install chose
# (cmake --install --prefix), not the one the build was configured with.
function(fotello_install_configured template destination)
  get_filename_component(name ${template} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  install(CODE "
    set(CMAKE_INSTALL_FULL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(CMAKE_INSTALL_FULL_DOCDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
    set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
    message(STATUS \"Installing: \${file}\")
    configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/${template}\" \"\${file}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${file}\")")
endfunction()

# fotello_man_page(TARGET DESCRIPTION [VERSION_FROM_BUILD])
# The program's manual page, made at build time by help2man from its --help and --version (with
# the home directory shown as "~"), installed into share/man/man1. With VERSION_FROM_BUILD, the
# version is the project's and the page is named after the executable, for a program whose
# --version line starts with another name. Without help2man, none.
find_program(HELP2MAN help2man)
function(fotello_man_page target description)
  cmake_parse_arguments(ARG "VERSION_FROM_BUILD" "" "" ${ARGN})
  set(version_option)
  if(ARG_VERSION_FROM_BUILD)
    set(version_option --version-string=${FOTELLO_VERSION})
  endif()
  if(NOT HELP2MAN)
    message(STATUS "help2man not found: no manual page for ${target}")
    return()
  endif()
  set(page ${PROJECT_BINARY_DIR}/man/${target}.1)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env --unset=FOTELLO_HOME --unset=XDG_DATA_HOME --unset=XDG_CONFIG_HOME HOME=~
            ${HELP2MAN} --no-info --no-discard-stderr --name=${description} ${version_option} --output=${page}
            $<TARGET_FILE:${target}>
    DEPENDS ${target}
    COMMENT "Manual page for ${target}"
    VERBATIM)
  add_custom_target(${target}_man_page ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
