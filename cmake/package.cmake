# Packages of the install tree, made in the package build (build/package):
# `cpack` makes the Debian package and the RPM (`cpack -G DEB` or
# `cpack -G RPM` one of them), `cpack --config CPackSourceConfig.cmake` the
# source tarball that a release's Arch recipe builds from
# (packaging/arch/release.sh).
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KBCYCLE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_VENDOR "the kbcycle developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "switch the keyboard layout named in a desktop config file")
set(CPACK_PACKAGE_DESCRIPTION
    "kbcycle moves the keyboard layout named on every kb_layout line of a
desktop's text configuration file to the next name of a list, and writes the
file back in place, so that a desktop that watches the file applies it.
Bound to a key, one press is one step through the list.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB RPM)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
# Each generator installs with its distribution family's layout.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package-layouts.cmake)
# The packages' files as the distributions' own tools leave them.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-staging.cmake)
# CPack hands every CPACK_ variable on to the scripts.
set(CPACK_KBCYCLE_RPM_COMPRESSED ${CMAKE_INSTALL_MANDIR}/man1/kbcycle.1)
set(CPACK_KBCYCLE_DEB_COMPRESSED ${CPACK_KBCYCLE_RPM_COMPRESSED}
    ${CMAKE_INSTALL_DOCDIR}/README.md ${CMAKE_INSTALL_DOCDIR}/BENCHMARKS.md
    ${CMAKE_INSTALL_DOCDIR}/docs/design.md ${CMAKE_INSTALL_DOCDIR}/docs/packaging.md
    ${CMAKE_INSTALL_DOCDIR}/docs/testing.md ${CMAKE_INSTALL_DOCDIR}/changelog)
set(CPACK_KBCYCLE_PROGRAM ${CMAKE_INSTALL_BINDIR}/kbcycle)
set(CPACK_KBCYCLE_STRIP ${CMAKE_STRIP})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies, with their versions, come from the shared libraries the
# binary really links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE ${KBCYCLE_RPM_RELEASE})
set(CPACK_RPM_PACKAGE_LICENSE ${KBCYCLE_LICENSE})
# Fedora's summaries begin with a capital letter, Debian's need not.
string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 0 1 kbcycle_initial)
string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 1 -1 kbcycle_rest)
string(TOUPPER "${kbcycle_initial}" kbcycle_initial)
set(CPACK_RPM_PACKAGE_SUMMARY "${kbcycle_initial}${kbcycle_rest}")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# Fedora no longer uses the group; rpmlint still wants one of rpm's.
set(CPACK_RPM_PACKAGE_GROUP Applications/System)
# The package installs under /usr only, like a distribution's.
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${KBCYCLE_PACKAGE_MAINTAINER}")
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/packaging/changelog.rpm)
set(CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/${PROJECT_NAME}/LICENSE")
# The package owns its files and its own folders, not the shells' folders.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/bash-completion /usr/share/bash-completion/completions
    /usr/share/zsh /usr/share/zsh/site-functions
    /usr/share/fish /usr/share/fish/vendor_completions.d
    /usr/share/licenses /usr/share/man /usr/share/man/man1)

# The source tarball, `kbcycle-VERSION.tar.gz` with the folder
# `kbcycle-VERSION/`: the sources without the builds, and without the Arch
# recipes, as the release's recipe pins the tarball's checksum. It is packed
# again so that its bytes depend on the sources alone (see
# source-tarball.cmake).
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION})
set(CPACK_SOURCE_IGNORE_FILES "/\\.git" "/build/" "/packaging/arch/")
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/source-tarball.cmake)
set(CPACK_KBCYCLE_RELEASE_EPOCH ${KBCYCLE_RELEASE_EPOCH})

# Values reach CPack's configuration files as written here.
set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)
