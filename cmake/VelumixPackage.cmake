# The Debian package: `cpack -G DEB` in the build folder. Its dependencies are computed from
# the binaries; the menu, MIME and icon caches are refreshed by the triggers of the packages
# that own them (shared-mime-info, desktop-file-utils, hicolor-icon-theme), which our files
# under their folders activate, so the package needs no scripts of its own.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velumix)
set(CPACK_PACKAGE_VENDOR "TESSIVAR")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "editor of structured electronic documents")
set(CPACK_PACKAGE_DESCRIPTION
    "TESSIVAR Velumix creates and opens structured electronic documents (.esd): a document\n\
card, one embedded file, extended attributes and detached CMS signatures. It signs them with\n\
a personal certificate and checks every signature. velumix-tool does the same from the\n\
command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velumix maintainers <maintainers@users.noreply.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opening a text in its application and sending by mail go through the desktop's tools.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, shared-mime-info")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.tessivar.example/velumix")
# The debugging data stays in the build folder.
set(CPACK_STRIP_FILES ON)
include(CPack)
