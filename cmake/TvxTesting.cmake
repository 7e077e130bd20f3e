# GoogleTest for both targets: the system package natively, Debian's googletest
# sources compiled with the mingw toolchain for the Windows build.
if(WIN32)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Third-party code: keep our warning flags off it.
  foreach(t gtest gtest_main gmock gmock_main)
    target_compile_options(${t} PRIVATE -w)
  endforeach()
  set(TVX_GTEST_LIBS gtest gmock gtest_main)
else()
  find_package(GTest REQUIRED)
  set(TVX_GTEST_LIBS GTest::gtest GTest::gmock GTest::gtest_main)
  include(GoogleTest)
endif()

# tvx_add_test(NAME name SOURCES a.cpp b.cpp [LIBS ...] [LABELS ...] [LOCKS ...]
#              [ENVIRONMENT VAR=value ...] [PROPERTIES name value ...])
# Natively every test case becomes its own CTest test; under Wine the whole
# executable is one CTest test, since listing cases would start Wine per case.
# LOCKS names shared resources (the status file, a fixed port) so that CTest
# never runs two tests holding the same one side by side. ENVIRONMENT entries
# come after (and so win over) the defaults; PROPERTIES are further CTest
# properties with single values, such as FIXTURES_REQUIRED.
function(tvx_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS;LOCKS;ENVIRONMENT;PROPERTIES" ${ARGN})
  if(NOT WIN32)
    # Each binary redirects the application-data folders itself, so one run by
    # hand never touches the user's files (Wine runs in a prefix of its own).
    list(APPEND T_SOURCES ${PROJECT_SOURCE_DIR}/tests/support/app_data_redirect_posix.cpp)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE tervanix_core tvx_test_support ${TVX_GTEST_LIBS} ${T_LIBS})
  set(labels unit ${T_LABELS})
  if(WIN32)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_color=no)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${labels}" TIMEOUT 600 ${T_PROPERTIES})
    if(T_LOCKS)
      set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
    endif()
    if(T_ENVIRONMENT)
      set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
    endif()
  else()
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 ${T_PROPERTIES})
    set(environment ${T_ENVIRONMENT})
    # List-valued properties do not survive the discovery step's command line,
    # so they are set by a script CTest runs once the discovered cases are known.
    set(locks)
    if(T_LOCKS)
      set(locks "RESOURCE_LOCK [==[${T_LOCKS}]==]")
    endif()
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake)
    file(WRITE ${script}
      "if(DEFINED ${T_NAME}_TESTS)\n"
      "  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES\n"
      "    LABELS [==[${labels}]==] ENVIRONMENT [==[${environment}]==] ${locks})\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()
