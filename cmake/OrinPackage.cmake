# Debian packages (cpack -G DEB in the build folder):
#   liborin0      the runtime, the component servers, orin-regsvr and orin-shdict
#   liborin-dev   headers, link names, the CMake package and pkg-config files
#   fotheron      the album program
# The Python module is installed with pip (pyproject.toml), not packaged here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orin)
set(CPACK_PACKAGE_VENDOR "Fotheron")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Fotheron photo album and the ORIN libraries")
set(CPACK_PACKAGE_CONTACT "Fotheron developers <fotheron@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_COMPONENTS_ALL Runtime Tools Development)
if(TARGET fotheron)
  list(APPEND CPACK_COMPONENTS_ALL Program)
endif()
# Debian 12's packages of what the binaries link; kept by hand because dpkg-shlibdeps cannot
# resolve our own libraries across the packages built here.
set(CPACK_DEBIAN_LIBORIN_PACKAGE_NAME liborin${ORIN_SOVERSION})
set(CPACK_DEBIAN_LIBORIN_PACKAGE_DEPENDS
    "libc6, libstdc++6, libicu72, libgsf-1-114, libjpeg62-turbo, libpcre2-16-0, libsodium23")
set(CPACK_DEBIAN_LIBORIN_DESCRIPTION "ORIN libraries: automation runtime, imaging and dictionary components")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME liborin-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "liborin${ORIN_SOVERSION} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_FOTHERON_PACKAGE_NAME fotheron)
set(CPACK_DEBIAN_FOTHERON_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FOTHERON_PACKAGE_DEPENDS
    "liborin${ORIN_SOVERSION} (= ${PROJECT_VERSION}), libqt6widgets6, libqt6network6, libsqlite3-0, libexif12, libjpeg62-turbo, libxxhash0")
include(CPack)
cpack_add_component_group(liborin DISPLAY_NAME "ORIN libraries")
cpack_add_component_group(dev DISPLAY_NAME "ORIN development files")
cpack_add_component_group(fotheron DISPLAY_NAME "Fotheron")
cpack_add_component(Runtime GROUP liborin)
cpack_add_component(Tools GROUP liborin)
cpack_add_component(Development GROUP dev)
cpack_add_component(Program GROUP fotheron)
