# Run by CPack on the staged tree before a Debian package is made from it:
# Debian's packages hold manual pages, and documents over 4 KiB, compressed
# with gzip -9n (no name or time stamp, so the bytes do not depend on when the
# package was built). A plain `cmake --install` leaves them as they are.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()
find_program(KBCYCLE_GZIP gzip REQUIRED)
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
foreach(document IN ITEMS "${CPACK_KBCYCLE_MAN_PAGE}" "${CPACK_KBCYCLE_README}")
    execute_process(COMMAND "${KBCYCLE_GZIP}" -9nf "${root}/${document}"
        COMMAND_ERROR_IS_FATAL ANY)
endforeach()
