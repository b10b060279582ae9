# Third-party libraries, all from Debian packages (scripts/setup installs them).
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(BZip2 REQUIRED)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(MSPACK REQUIRED IMPORTED_TARGET libmspack)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)

add_library(tarnsight_deps INTERFACE)
target_link_libraries(tarnsight_deps INTERFACE
  nlohmann_json::nlohmann_json fmt::fmt ZLIB::ZLIB OpenSSL::Crypto Threads::Threads BZip2::BZip2
  PkgConfig::LZMA PkgConfig::MSPACK PkgConfig::BROTLI PkgConfig::ICU)
# Every program starts OpenSSL the same way (see the file).
target_sources(tarnsight_deps INTERFACE ${PROJECT_SOURCE_DIR}/cmake/openssl_init.cpp)

# The window module alone links GTK and WebKit; they stay out of
# tarnsight_deps, so no engine worker maps them.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
