# TVX_BUILD_NUMBER, the fourth part of the DLL's file version: the number of
# commits in the checkout, so two builds of one version tell themselves apart
# in the file's Details; 0 outside a git checkout. HEAD's reflog changes with
# every commit and checkout, so a build after either configures again and
# takes the new count.
set(TVX_BUILD_NUMBER 0)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} RESULT_VARIABLE counted
    OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(counted EQUAL 0 AND count MATCHES "^[0-9]+$")
    set(TVX_BUILD_NUMBER ${count})
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path logs/HEAD
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(EXISTS "${head_log}")
      set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${head_log})
    endif()
  endif()
endif()
# Each part of a Windows file version is 16 bits.
if(TVX_BUILD_NUMBER GREATER 65535)
  message(FATAL_ERROR "The checkout has ${TVX_BUILD_NUMBER} commits, more than the 65535 a "
                      "file version's fourth part holds; count from a later commit instead")
endif()
configure_file(${PROJECT_SOURCE_DIR}/src/host/file_version.h.in
               ${CMAKE_BINARY_DIR}/generated/tvx_file_version.h @ONLY)
