# Performance settings: how the program binary is linked (KBCYCLE_STATIC_LINK).
#
# How the program binary links its runtime. A run is so short that loading
# shared libraries is a large part of it, so the release preset links the
# program fully static: it calls no function that loads code or data at run
# time (no name service lookup, no locale or character set conversion), so
# the static C library serves it exactly as the shared one does. That binary
# is the one a user copies beside the config. The distributions' packages
# (the package preset, the PKGBUILD) link the shared libraries, so that a
# fix to the C library reaches the program with the system's next update.
#   OFF      shared libraries (the default, and the packages')
#   RUNTIME  libstdc++ and libgcc static, the C library shared
#   FULL     everything static, position independent (static-pie)
if(KBCYCLE_STATIC_LINK STREQUAL "FULL")
    set_target_properties(kbcycle kbcycle_core PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_options(kbcycle PRIVATE -static-pie)
elseif(KBCYCLE_STATIC_LINK STREQUAL "RUNTIME")
    target_link_options(kbcycle PRIVATE -static-libstdc++ -static-libgcc)
elseif(NOT KBCYCLE_STATIC_LINK STREQUAL "OFF")
    message(FATAL_ERROR "KBCYCLE_STATIC_LINK must be OFF, RUNTIME or FULL, not ${KBCYCLE_STATIC_LINK}")
endif()
