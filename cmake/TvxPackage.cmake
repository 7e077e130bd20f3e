# The release package a trader downloads: one ZIP with the module, the install
# guide as one HTML page (its picture inside), the changelog, and the module's
# SHA-256 so a download can be checked (`sha256sum -c Tervanix_64.dll.sha256`,
# or compare with `certutil -hashfile Tervanix_64.dll SHA256` on Windows).
# It is made only of a released version: see cmake/TvxReleaseGate.cmake.
find_program(TVX_CMARK cmark-gfm REQUIRED)
install(TARGETS tervanix LIBRARY DESTINATION . RUNTIME DESTINATION .)
install(CODE "
  set(tvx_cmark [[${TVX_CMARK}]])
  set(tvx_markdown [[${PROJECT_SOURCE_DIR}/docs/install.md]])
  set(tvx_html \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/install.html\")
  include([[${PROJECT_SOURCE_DIR}/cmake/TvxRenderGuide.cmake]])
")
install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION .)
# Hashed at install time, from the file as it is put into the package.
install(CODE [[
  set(dll "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/Tervanix_64.dll")
  file(SHA256 "${dll}" digest)
  file(WRITE "${dll}.sha256" "${digest}  Tervanix_64.dll\n")
  message(STATUS "SHA-256 of Tervanix_64.dll: ${digest}")
]])

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME "Tervanix-Bridge")
set(CPACK_PACKAGE_VENDOR "Tervanix")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "Tervanix-Bridge-${PROJECT_VERSION}-win64")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tervanix Bridge study for the charting platform")
# The shipped DLL without symbols and debug sections (half the size); the
# build tree keeps the full one for reading crash addresses.
set(CPACK_STRIP_FILES ON)
# The ZIP holds one folder named like the file, so unpacking makes no mess.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
# The release gate's inputs; `cpack -D CPACK_TVX_CHANGELOG=...` points it at
# another changelog (its test does).
set(CPACK_TVX_CHANGELOG ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set(CPACK_TVX_VERSION ${PROJECT_VERSION})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/TvxReleaseGate.cmake)
include(CPack)
