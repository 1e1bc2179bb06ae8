# Run by CPack after it made a package; acts on the source tarball only.
# CPack's archive takes the files' times, owners and modes from the checkout
# and their order from the directory, and its gzip header holds the time it
# was made, so two checkouts of one commit give different bytes. A release's
# Arch recipe pins the tarball's checksum, so it is packed again from the same
# files with everything that is not the files' content fixed: names in byte
# order, owner 0:0, modes 0644 or 0755, every time the newest release's date
# from CHANGELOG.md, gzip without a name or time stamp.
if(NOT CPACK_PACKAGE_FILE_NAME STREQUAL CPACK_SOURCE_PACKAGE_FILE_NAME)
    return() # a binary package
endif()
find_program(KBCYCLE_TAR tar REQUIRED)
find_program(KBCYCLE_GZIP gzip REQUIRED)
execute_process(COMMAND "${KBCYCLE_TAR}" --version OUTPUT_VARIABLE tar_version)
if(NOT tar_version MATCHES "GNU tar")
    message(FATAL_ERROR "the source tarball is packed with GNU tar; ${KBCYCLE_TAR} is not GNU tar")
endif()

foreach(archive IN LISTS CPACK_PACKAGE_FILES)
    if(NOT archive MATCHES "\\.tar\\.gz$")
        message(FATAL_ERROR "a source package other than .tar.gz: ${archive}")
    endif()
    set(work "${CPACK_TOPLEVEL_DIRECTORY}/repack")
    file(REMOVE_RECURSE "${work}")
    file(MAKE_DIRECTORY "${work}")
    execute_process(COMMAND "${KBCYCLE_TAR}" -xzf "${archive}" -C "${work}"
        COMMAND_ERROR_IS_FATAL ANY)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C
            "${KBCYCLE_TAR}" --create --file=- --format=gnu --sort=name
            --mtime=@${CPACK_KBCYCLE_RELEASE_EPOCH} --owner=0 --group=0 --numeric-owner
            --mode=u=rwX,go=rX "${CPACK_SOURCE_PACKAGE_FILE_NAME}"
        COMMAND "${KBCYCLE_GZIP}" -9n
        WORKING_DIRECTORY "${work}"
        OUTPUT_FILE "${archive}.repacked"
        COMMAND_ERROR_IS_FATAL ANY)
    file(RENAME "${archive}.repacked" "${archive}")
    file(REMOVE_RECURSE "${work}")
endforeach()
