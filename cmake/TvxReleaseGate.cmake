# CPack reads this before it packs anything (CPACK_PROJECT_CONFIG_FILE): a
# release ZIP is made only of a version the changelog describes, so the ZIP,
# the DLL and the changelog inside it all name the same release. The newest
# section of the changelog (its first "## " heading) must be the version the
# DLL carries; "Unreleased" there means the version has not been given yet.
file(STRINGS "${CPACK_TVX_CHANGELOG}" sections REGEX "^## ")
set(newest "(none)")
if(sections)
  list(GET sections 0 newest)
  string(REGEX REPLACE "^## +([^ ]*).*$" "\\1" newest "${newest}")
endif()
if(NOT newest STREQUAL CPACK_TVX_VERSION)
  message(FATAL_ERROR "No release package: the newest section of ${CPACK_TVX_CHANGELOG} is "
    "\"${newest}\", not the version the DLL carries, ${CPACK_TVX_VERSION}. To release, head "
    "that section with the version of project(... VERSION ...) in CMakeLists.txt "
    "(\"## ${CPACK_TVX_VERSION}\"), raising the version first if it was released before.")
endif()
