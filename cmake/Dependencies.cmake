# The Debian packages the build needs (scripts/setup.sh installs them). Each
# missing one stops the configuration with the package to install.
function(veldrane_require_found found package)
  if(NOT ${found})
    message(FATAL_ERROR "Missing dependency: install the Debian package ${package} "
                        "(scripts/setup.sh installs everything the build needs)")
  endif()
endfunction()

find_package(Threads)
veldrane_require_found(Threads_FOUND "libc6-dev")
find_package(GTest QUIET)
veldrane_require_found(GTest_FOUND "libgtest-dev")
find_package(benchmark QUIET)
veldrane_require_found(benchmark_FOUND "libbenchmark-dev")
find_package(nlohmann_json QUIET)
veldrane_require_found(nlohmann_json_FOUND "nlohmann-json3-dev")
find_package(PkgConfig QUIET)
veldrane_require_found(PKG_CONFIG_FOUND "pkg-config")
pkg_check_modules(GTK3 QUIET IMPORTED_TARGET gtk+-3.0)
veldrane_require_found(GTK3_FOUND "libgtk-3-dev")
find_package(PNG QUIET)
veldrane_require_found(PNG_FOUND "libpng-dev")
