# Third-party libraries, all from Debian packages (scripts/setup installs them).
#
# A worker is one short process per file, so what it pays at start counts for
# every report. The programs that run as workers (tarnsight_program() in
# cmake/Library.cmake marks them) link the static archives the -dev packages
# ship, so the dynamic loader has few libraries to map, symbols to look up and
# pages to relocate. Tests, fuzz targets and benchmarks link the same
# libraries shared, which keeps each of them some 36 MB smaller. fmt's Debian
# package has no archive; its functions are compiled here from its own
# headers (cmake/fmt_functions.cpp). libmspack, under the LGPL, stays a shared
# library that can be replaced on its own; it is small and needs only libc.
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(BZip2 REQUIRED)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(MSPACK REQUIRED IMPORTED_TARGET libmspack)
pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)

# The archives lib<name>.a, in link order (a library before the ones it
# needs). ICU's data (code pages, locales) comes as an archive too: beside a
# static ICU, a shared data library would be copied whole into each process.
set(TARNSIGHT_ARCHIVES)
foreach(name IN ITEMS z deflate bz2 lzma brotlidec brotlicommon crypto icuuc icudata)
  find_library(TARNSIGHT_ARCHIVE_${name} NAMES lib${name}.a REQUIRED)
  list(APPEND TARNSIGHT_ARCHIVES ${TARNSIGHT_ARCHIVE_${name}})
endforeach()
list(APPEND TARNSIGHT_ARCHIVES ${CMAKE_DL_LIBS} m)
set(TARNSIGHT_SHARED_LIBRARIES ZLIB::ZLIB PkgConfig::DEFLATE BZip2::BZip2 PkgConfig::LZMA PkgConfig::BROTLI
    OpenSSL::Crypto PkgConfig::ICU)

get_target_property(TARNSIGHT_FMT_INCLUDES fmt::fmt INTERFACE_INCLUDE_DIRECTORIES)
add_library(tarnsight_fmt STATIC ${PROJECT_SOURCE_DIR}/cmake/fmt_functions.cpp)
target_include_directories(tarnsight_fmt SYSTEM PUBLIC ${TARNSIGHT_FMT_INCLUDES})

# Evaluated for the program being linked.
set(TARNSIGHT_LEAN "$<BOOL:$<TARGET_PROPERTY:TARNSIGHT_PROGRAM>>")
add_library(tarnsight_deps INTERFACE)
target_include_directories(tarnsight_deps SYSTEM INTERFACE
  ${ZLIB_INCLUDE_DIRS} ${DEFLATE_INCLUDE_DIRS} ${OPENSSL_INCLUDE_DIR} ${BZIP2_INCLUDE_DIRS} ${LZMA_INCLUDE_DIRS}
  ${BROTLI_INCLUDE_DIRS} ${ICU_INCLUDE_DIRS})
target_link_libraries(tarnsight_deps INTERFACE
  nlohmann_json::nlohmann_json tarnsight_fmt
  "$<${TARNSIGHT_LEAN}:${TARNSIGHT_ARCHIVES}>"
  "$<$<NOT:${TARNSIGHT_LEAN}>:${TARNSIGHT_SHARED_LIBRARIES}>"
  PkgConfig::MSPACK Threads::Threads)
# Every program starts OpenSSL the same way (see the file).
target_sources(tarnsight_deps INTERFACE ${PROJECT_SOURCE_DIR}/cmake/openssl_init.cpp)

# The window module alone links GTK and WebKit; they stay out of
# tarnsight_deps, so no engine worker maps them.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
