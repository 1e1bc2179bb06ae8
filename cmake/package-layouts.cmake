# Read by cpack once for each generator, before it installs the project: each
# package takes its distribution family's places for the files that differ
# between the families (KBCYCLE_INSTALL_LAYOUT in cmake/install.cmake).
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_CUSTOM_INSTALL_VARIABLES KBCYCLE_INSTALL_LAYOUT=debian)
elseif(CPACK_GENERATOR STREQUAL "RPM")
    set(CPACK_CUSTOM_INSTALL_VARIABLES KBCYCLE_INSTALL_LAYOUT=fedora)
endif()
