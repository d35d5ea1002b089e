# The packages: from the Linux build three Debian packages, one per install component; from the
# Windows build one zip of everything. `cpack` in the build folder makes them.
set(CPACK_PACKAGE_NAME gifflt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "gifflt developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GIF 87a/89a file-format filter module of an imaging toolkit")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME gifflt-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime development gifkit)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${GIF_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://gifflt.example.org/")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # Dependencies on the system's libraries from the objects themselves (dpkg-shlibdeps); the
  # packages' own libraries are found in the package being made.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libgifflt1)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  # The text pages draw with this font, read from its fixed path.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "fonts-dejavu-core")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/debian/triggers)
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
"GIF 87a/89a file-format filter module and its imaging kernel
 The filter module libgifflt.so inspects, loads and saves GIF files (87a and
 89a: pages, palettes, comments, plain-text pages) for a host program, through
 four entry points. It ships with the imaging kernel libimgkernel.so, whose
 file, memory and palette services it uses, and the host helper libgifhost.so,
 which drives the filter for a host.")

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libgifflt-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
  set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
"GIF 87a/89a file-format filter module: development files
 The C headers of the filter module's records, entry points and result codes,
 of the kernel services a host calls and of the host helper; the pkg-config
 file gifflt.pc and the CMake package gifflt (targets gifflt::headers and
 gifflt::gifhost); the host guide and example hosts in C.")

  set(CPACK_DEBIAN_GIFKIT_PACKAGE_NAME gifkit)
  set(CPACK_DEBIAN_GIFKIT_PACKAGE_SECTION graphics)
  set(CPACK_COMPONENT_GIFKIT_DEPENDS runtime)
  set(CPACK_COMPONENT_GIFKIT_DESCRIPTION
"inspect, take apart and make GIF files
 gifkit shows a GIF file's pages and attributes (as a table or JSON), extracts
 its pages, or the frames an animation player shows, as PNG files, makes
 optimised animations from PNG and GIF files and edits them (pages, delays,
 loop, comment, crop, resize). It is a host of the GIF filter module. Its make
 and edit commands use libimagequant, so this package is distributed under the
 GNU GPL version 3 or later.")
endif()
include(CPack)
