# Remote desktop sharing: the capture thread and the X11 screen of the client, Xlib to draw,
# XTest to move the pointer.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_RDS_X11 REQUIRED IMPORTED_TARGET x11 xtst)
target_link_libraries(${BENCH_TARGET} PRIVATE vyk_client_ui PkgConfig::BENCH_RDS_X11)
