# Run by CPack on the staged tree before a package is made from it, to do
# what the distribution's own packaging tools would have done to the files
# (so the package is the same whichever system it is made on):
# - manual pages, and in a Debian package also the changelog and documents
#   over 4 KiB, are compressed with gzip -9n (no name or time stamp, so the
#   bytes do not depend on when the package was built); a link from one
#   compressed document to another then names the compressed file;
# - the program loses its .comment section (the compilers' version strings),
#   which CPack's strip keeps.
# A plain `cmake --install` leaves the files as they are.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(compressed ${CPACK_KBCYCLE_DEB_COMPRESSED})
elseif(CPACK_GENERATOR STREQUAL "RPM")
    set(compressed ${CPACK_KBCYCLE_RPM_COMPRESSED})
else()
    return()
endif()
find_program(KBCYCLE_GZIP gzip REQUIRED)
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
foreach(document IN LISTS compressed)
    if(NOT document MATCHES "\\.md$")
        continue()
    endif()
    get_filename_component(folder "/${document}" DIRECTORY)
    file(READ "${root}/${document}" text)
    foreach(target IN LISTS compressed)
        file(RELATIVE_PATH link "${folder}" "/${target}")
        string(REPLACE "](${link})" "](${link}.gz)" text "${text}")
        string(REPLACE "](${link}#" "](${link}.gz#" text "${text}")
    endforeach()
    file(WRITE "${root}/${document}" "${text}")
endforeach()
foreach(document IN LISTS compressed)
    execute_process(COMMAND "${KBCYCLE_GZIP}" -9nf "${root}/${document}"
        COMMAND_ERROR_IS_FATAL ANY)
endforeach()
execute_process(COMMAND "${CPACK_KBCYCLE_STRIP}" --remove-section=.comment
    "${root}/${CPACK_KBCYCLE_PROGRAM}" COMMAND_ERROR_IS_FATAL ANY)
