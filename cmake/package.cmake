# A Debian package of the install tree: `cpack -G DEB` in the release build.
set(KBCYCLE_PACKAGE_MAINTAINER "kbcycle maintainers <kbcycle@example.org>"
    CACHE STRING "Maintainer field of the packages (name <address>)")

set(CPACK_PACKAGE_NAME kbcycle)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KBCYCLE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "switch the keyboard layout named in a desktop config file")
set(CPACK_PACKAGE_DESCRIPTION
    "kbcycle moves the keyboard layout named on every kb_layout line of a
desktop's text configuration file to the next name of a list, and writes the
file back in place, so that a desktop that watches the file applies it.
Bound to a key, one press is one step through the list.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the libraries the binary really links, so a build
# that links the C++ library statically needs only the C library.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Debian compresses manual pages and larger documents in a package.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress-docs.cmake)
# CPack hands every CPACK_ variable on to that script.
set(CPACK_KBCYCLE_MAN_PAGE ${CMAKE_INSTALL_MANDIR}/man1/kbcycle.1)
set(CPACK_KBCYCLE_README ${CMAKE_INSTALL_DOCDIR}/README.md)

# `cpack --config CPackSourceConfig.cmake`: the sources without the builds.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git" "/build/")

include(CPack)
