# Every outside library as one imported or interface target named dep::<name>.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(OpenSSL 3.0 REQUIRED)
add_library(dep::openssl INTERFACE IMPORTED)
target_link_libraries(dep::openssl INTERFACE OpenSSL::SSL OpenSSL::Crypto)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
add_library(dep::sodium ALIAS PkgConfig::SODIUM)
# AES-128/192-GCM of short blocks (GnuTLS's own cipher library, installed with it).
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
add_library(dep::nettle ALIAS PkgConfig::NETTLE)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
add_library(dep::zstd ALIAS PkgConfig::ZSTD)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
add_library(dep::brotli ALIAS PkgConfig::BROTLI)
find_package(ZLIB REQUIRED)
add_library(dep::zlib ALIAS ZLIB::ZLIB)
# The public suffix list: no wildcard leaf over a suffix, no cookie Domain that is one.
pkg_check_modules(PSL REQUIRED IMPORTED_TARGET libpsl)
add_library(dep::psl ALIAS PkgConfig::PSL)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
add_library(dep::webp ALIAS PkgConfig::WEBP)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
add_library(dep::png ALIAS PkgConfig::PNG)
# Captured bodies: GIF pictures, LZ4 and LZMA codings (giflib has no pkg-config file).
find_package(GIF REQUIRED)
add_library(dep::gif ALIAS GIF::GIF)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
add_library(dep::lz4 ALIAS PkgConfig::LZ4)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
add_library(dep::lzma ALIAS PkgConfig::LZMA)
# The QR codes of share links.
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
add_library(dep::qrencode ALIAS PkgConfig::QRENCODE)
pkg_check_modules(ZBAR REQUIRED IMPORTED_TARGET zbar)
add_library(dep::zbar ALIAS PkgConfig::ZBAR)
find_package(JPEG REQUIRED)
add_library(dep::jpeg ALIAS JPEG::JPEG)
pkg_check_modules(MAXMINDDB REQUIRED IMPORTED_TARGET libmaxminddb)
add_library(dep::maxminddb ALIAS PkgConfig::MAXMINDDB)
find_package(SQLite3 REQUIRED)
add_library(dep::sqlite ALIAS SQLite::SQLite3)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
add_library(dep::plist ALIAS PkgConfig::PLIST)
pkg_check_modules(MNL REQUIRED IMPORTED_TARGET libmnl)
add_library(dep::mnl ALIAS PkgConfig::MNL)
# sd-bus: the engine follows logind's sleep and wake signals.
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
add_library(dep::systemd ALIAS PkgConfig::SYSTEMD)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
add_library(dep::icu INTERFACE IMPORTED)
target_link_libraries(dep::icu INTERFACE ICU::uc ICU::i18n ICU::data)
find_package(CURL REQUIRED)
add_library(dep::curl ALIAS CURL::libcurl)
find_package(fmt CONFIG REQUIRED)
find_package(spdlog CONFIG REQUIRED)
add_library(dep::spdlog INTERFACE IMPORTED)
target_link_libraries(dep::spdlog INTERFACE spdlog::spdlog)
find_package(nlohmann_json CONFIG REQUIRED)
add_library(dep::json ALIAS nlohmann_json::nlohmann_json)

# asio: header only, standalone, without the deprecated interfaces.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(dep::asio INTERFACE IMPORTED)
target_include_directories(dep::asio INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(dep::asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(dep::asio INTERFACE Threads::Threads)

# jq has no pkg-config file and no extern "C" in its headers.
find_path(JQ_INCLUDE_DIR jq.h REQUIRED)
find_library(JQ_LIBRARY jq REQUIRED)
find_library(ONIG_LIBRARY onig REQUIRED)
add_library(dep::jq INTERFACE IMPORTED)
target_include_directories(dep::jq INTERFACE ${JQ_INCLUDE_DIR})
target_link_libraries(dep::jq INTERFACE ${JQ_LIBRARY} ${ONIG_LIBRARY})

find_library(RESOLV_LIBRARY resolv REQUIRED)
add_library(dep::resolv INTERFACE IMPORTED)
target_link_libraries(dep::resolv INTERFACE ${RESOLV_LIBRARY})

# BLAKE3: compiled from the C sources Debian ships with its Rust crate.
file(GLOB BLAKE3_DIRS /usr/share/cargo/registry/blake3-*/c)
list(SORT BLAKE3_DIRS)
list(POP_BACK BLAKE3_DIRS BLAKE3_DIR)
if(NOT BLAKE3_DIR OR NOT EXISTS ${BLAKE3_DIR}/blake3.c)
  message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev")
endif()
set(BLAKE3_SOURCES ${BLAKE3_DIR}/blake3.c ${BLAKE3_DIR}/blake3_dispatch.c ${BLAKE3_DIR}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  list(APPEND BLAKE3_SOURCES
    ${BLAKE3_DIR}/blake3_sse2_x86-64_unix.S ${BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
    ${BLAKE3_DIR}/blake3_avx2_x86-64_unix.S ${BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
  add_library(pellumo_blake3 STATIC ${BLAKE3_SOURCES})
else()
  add_library(pellumo_blake3 STATIC ${BLAKE3_SOURCES})
  target_compile_definitions(pellumo_blake3 PRIVATE BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()
target_include_directories(pellumo_blake3 SYSTEM PUBLIC ${BLAKE3_DIR})
set_target_properties(pellumo_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_options(pellumo_blake3 PRIVATE -w)
add_library(dep::blake3 ALIAS pellumo_blake3)

# Found only when a library asks for them (large packages, later layers).
macro(pellumo_find_javascriptcore)
  if(NOT TARGET dep::jsc)
    pkg_check_modules(JSC REQUIRED IMPORTED_TARGET javascriptcoregtk-4.1)
    add_library(dep::jsc ALIAS PkgConfig::JSC)
  endif()
endmacro()
# A program that links JavaScriptCore (through the script library): the library carries
# its own copies of the standard library's inline functions and is built without type
# information, so the program must not hand it the sanitizer's copies (their type
# checks read its objects as ours): inline functions stay hidden, archives export nothing.
function(pellumo_javascriptcore_program target)
  target_compile_options(${target} PRIVATE -fvisibility-inlines-hidden)
  # clang links its sanitizer runtime statically (the fuzzing build, and the sanitizer
  # build when clang compiles it): hiding every static library's symbols would hide its
  # allocator too, and the shared libraries would allocate with another one than the
  # program frees with.
  if(NOT PELLUMO_FUZZ AND NOT (PELLUMO_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
    target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  endif()
endfunction()
macro(pellumo_find_quic)
  if(NOT TARGET dep::quic)
    pkg_check_modules(QUIC REQUIRED IMPORTED_TARGET libngtcp2 libngtcp2_crypto_gnutls libnghttp3 gnutls)
    add_library(dep::quic ALIAS PkgConfig::QUIC)
  endif()
endmacro()

if(PELLUMO_TESTS)
  find_package(GTest CONFIG REQUIRED)
endif()
if(PELLUMO_BENCH)
  find_package(benchmark CONFIG REQUIRED)
endif()
