# Third-party libraries, all from Debian packages (scripts/setup installs them).
#
# A worker is one short process per file, so what it pays at start counts for
# every report. The libraries every program links are taken as the static
# archives their -dev packages ship, so the dynamic loader has few libraries
# to map, symbols to look up and pages to relocate. fmt's Debian package has
# no archive; its functions are compiled here from its own headers
# (cmake/fmt_functions.cpp). libmspack, under the LGPL, stays a shared
# library that can be replaced on its own; it is small and needs only libc.
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(BZip2 REQUIRED)
pkg_check_modules(LZMA REQUIRED liblzma)
pkg_check_modules(MSPACK REQUIRED IMPORTED_TARGET libmspack)
pkg_check_modules(BROTLI REQUIRED libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(ICU REQUIRED icu-uc)

# tarnsight_static_archives(TARGET name...): the archives lib<name>.a, in
# link order (a library before the ones it needs).
function(tarnsight_static_archives target)
  set(paths)
  foreach(name IN LISTS ARGN)
    find_library(TARNSIGHT_ARCHIVE_${name} NAMES lib${name}.a REQUIRED)
    list(APPEND paths ${TARNSIGHT_ARCHIVE_${name}})
  endforeach()
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE ${paths})
endfunction()

tarnsight_static_archives(tarnsight_codec_archives z bz2 lzma brotlidec brotlicommon)
tarnsight_static_archives(tarnsight_crypto_archive crypto)
# ICU's data (code pages, locales) is part of the program: a shared data
# library would be copied whole into each process at start.
tarnsight_static_archives(tarnsight_icu_archives icuuc icudata)
target_link_libraries(tarnsight_crypto_archive INTERFACE Threads::Threads ${CMAKE_DL_LIBS})
target_link_libraries(tarnsight_icu_archives INTERFACE Threads::Threads ${CMAKE_DL_LIBS} m)

get_target_property(TARNSIGHT_FMT_INCLUDES fmt::fmt INTERFACE_INCLUDE_DIRECTORIES)
add_library(tarnsight_fmt STATIC ${PROJECT_SOURCE_DIR}/cmake/fmt_functions.cpp)
target_include_directories(tarnsight_fmt SYSTEM PUBLIC ${TARNSIGHT_FMT_INCLUDES})

add_library(tarnsight_deps INTERFACE)
target_include_directories(tarnsight_deps SYSTEM INTERFACE
  ${ZLIB_INCLUDE_DIRS} ${OPENSSL_INCLUDE_DIR} ${BZIP2_INCLUDE_DIRS} ${LZMA_INCLUDE_DIRS}
  ${BROTLI_INCLUDE_DIRS} ${ICU_INCLUDE_DIRS})
target_link_libraries(tarnsight_deps INTERFACE
  nlohmann_json::nlohmann_json tarnsight_fmt tarnsight_codec_archives tarnsight_crypto_archive
  tarnsight_icu_archives PkgConfig::MSPACK Threads::Threads)
# Every program starts OpenSSL the same way (see the file).
target_sources(tarnsight_deps INTERFACE ${PROJECT_SOURCE_DIR}/cmake/openssl_init.cpp)

# The window module alone links GTK and WebKit; they stay out of
# tarnsight_deps, so no engine worker maps them.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
