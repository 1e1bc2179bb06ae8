# The documents the packages carry beside the program, made at configure time
# from LICENSE, CHANGELOG.md and README.md so that each fact has one source:
#   packaging/copyright     Debian's machine-readable copyright file
#   packaging/changelog     Debian's changelog (native package)
#   packaging/changelog.rpm the body of the RPM's %changelog
#   packaging/readme-debian/README.md, packaging/readme-licenses/README.md
#                           the README as installed, its link to LICENSE led
#                           to where the layout puts the licence
# and KBCYCLE_RELEASE_EPOCH, the newest release's date, which dates the files
# of the source tarball.
# The RPM's Release: its changelog entries name VERSION-RELEASE.
set(KBCYCLE_RPM_RELEASE 1)
set(kbcycle_documents ${PROJECT_BINARY_DIR}/packaging)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    ${PROJECT_SOURCE_DIR}/packaging/changelog.awk ${PROJECT_SOURCE_DIR}/README.md)

# The copyright line and the permission text of LICENSE, the text laid out as
# a DEP-5 licence paragraph: each line indented by one space, "." for a blank.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE kbcycle_license)
if(NOT kbcycle_license MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.+[^\n])\n*$")
    message(FATAL_ERROR "LICENSE does not begin with 'MIT License' and a 'Copyright (c)' line")
endif()
set(KBCYCLE_COPYRIGHT "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" KBCYCLE_LICENSE_TEXT "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " KBCYCLE_LICENSE_TEXT " ${KBCYCLE_LICENSE_TEXT}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in
    ${kbcycle_documents}/copyright @ONLY)

find_program(KBCYCLE_AWK NAMES awk REQUIRED)
file(MAKE_DIRECTORY ${kbcycle_documents})
macro(kbcycle_changelog format)
    execute_process(
        COMMAND ${KBCYCLE_AWK} -v format=${format} -v package=${PROJECT_NAME}
            -v version=${PROJECT_VERSION} -v release=${KBCYCLE_RPM_RELEASE}
            -v maintainer=${KBCYCLE_PACKAGE_MAINTAINER}
            -f ${PROJECT_SOURCE_DIR}/packaging/changelog.awk ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        ${ARGN}
        ERROR_VARIABLE kbcycle_changelog_error
        RESULT_VARIABLE kbcycle_changelog_status)
    if(NOT kbcycle_changelog_status EQUAL 0)
        message(FATAL_ERROR "CHANGELOG.md: ${kbcycle_changelog_error}")
    endif()
endmacro()
kbcycle_changelog(debian OUTPUT_FILE ${kbcycle_documents}/changelog)
kbcycle_changelog(rpm OUTPUT_FILE ${kbcycle_documents}/changelog.rpm)
kbcycle_changelog(epoch OUTPUT_VARIABLE KBCYCLE_RELEASE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE)

# Installed, the README sits in the documentation folder without LICENSE
# beside it: Debian keeps the licence in the copyright file there, the other
# layouts in share/licenses/kbcycle/. The second link is relative because the
# prefix is only known at install time.
file(READ ${PROJECT_SOURCE_DIR}/README.md kbcycle_readme)
string(REGEX MATCHALL "\\]\\(LICENSE\\)" kbcycle_license_links "${kbcycle_readme}")
list(LENGTH kbcycle_license_links kbcycle_license_link_count)
if(NOT kbcycle_license_link_count EQUAL 1)
    message(FATAL_ERROR "README.md must link to LICENSE once, as (LICENSE), not ${kbcycle_license_link_count} times")
endif()
string(REPLACE "](LICENSE)" "](copyright)" kbcycle_installed_readme "${kbcycle_readme}")
file(WRITE ${kbcycle_documents}/readme-debian/README.md "${kbcycle_installed_readme}")
file(RELATIVE_PATH kbcycle_license_from_docs /${CMAKE_INSTALL_DOCDIR}
    /${CMAKE_INSTALL_DATADIR}/licenses/${PROJECT_NAME}/LICENSE)
string(REPLACE "](LICENSE)" "](${kbcycle_license_from_docs})" kbcycle_installed_readme
    "${kbcycle_readme}")
file(WRITE ${kbcycle_documents}/readme-licenses/README.md "${kbcycle_installed_readme}")
