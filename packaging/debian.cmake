# Each Debian package's /usr/share/doc/PACKAGE: its machine-readable copyright file and its
# changelog, which Debian wants gzipped with no time stamp. The project's packages are native
# (their version has no Debian revision), so the changelog is changelog.gz.
set(GIF_MAINTAINER "gifflt developers <maintainers@gifflt.example.org>")
set(GIF_RELEASE_DATE "Sun, 03 Jan 2027 00:00:00 +0000")
set(debian_changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog)
file(WRITE ${debian_changelog}
"gifflt (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}; the project's CHANGELOG.md says what it holds.

 -- ${GIF_MAINTAINER}  ${GIF_RELEASE_DATE}
")
execute_process(COMMAND gzip -9nkf ${debian_changelog} RESULT_VARIABLE gzip_status)
if(NOT gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${debian_changelog}")
endif()

# Which copyright file each package carries: gifkit's says GPL-3+ for the package as a whole.
foreach(entry IN ITEMS runtime:libgifflt1:copyright development:libgifflt-dev:copyright
                       gifkit:gifkit:copyright-gifkit)
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 component)
  list(GET parts 1 package)
  list(GET parts 2 copyright)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/debian/${copyright} DESTINATION share/doc/${package}
          RENAME copyright COMPONENT ${component})
  install(FILES ${debian_changelog}.gz DESTINATION share/doc/${package} COMPONENT ${component})
endforeach()
# The warnings lintian gives for choices made on purpose, each with its reason.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/debian/libgifflt1.lintian-overrides
        DESTINATION share/lintian/overrides RENAME libgifflt1 COMPONENT runtime)
