# libzip for the Windows build, the same release as the Linux build's: Debian has no MinGW-w64
# build of it, so Debian's own source package of that release is fetched (cmake/debian-source)
# and built here as a static library with the cross compiler, against Debian's MinGW-w64 zlib.
# The release is Debian's, with Debian's patches.
# The result, libzip::zip, is an imported target that programs link like any other library.
#
# It is built once per build directory: the fetched sources and the built library stay in
# libzip-<version>/ there, so rebuilding the project, or configuring it again, costs nothing.
#
# Features: deflate through zlib, and WinZip AES through Windows' own cryptography (bcrypt),
# as the Linux library has AES through OpenSSL. Neither bzip2 nor xz is built, since Debian has
# no MinGW-w64 build of either library; none of the tools, tests, examples or documentation.
include(ExternalProject)

# The release that the Linux build links: the source version of the installed libzip-dev, or,
# where it is not installed, of the one that the machine's apt would install. Given as
# -DKELVO_LIBZIP_DEBIAN_VERSION=..., that one.
if(NOT DEFINED KELVO_LIBZIP_DEBIAN_VERSION)
  execute_process(
    COMMAND dpkg-query -W "-f=\${db:Status-Abbrev}|\${source:Version}" libzip-dev
    OUTPUT_VARIABLE kelvo_libzip_installed
    ERROR_QUIET)
  execute_process(
    COMMAND apt-cache show --no-all-versions libzip-dev
    OUTPUT_VARIABLE kelvo_libzip_candidate
    ERROR_QUIET)
  if(kelvo_libzip_installed MATCHES "^ii \\|(.+)$")
    set(KELVO_LIBZIP_DEBIAN_VERSION ${CMAKE_MATCH_1})
  elseif(kelvo_libzip_candidate MATCHES "\nSource: libzip \\(([^)\n]+)\\)")
    set(KELVO_LIBZIP_DEBIAN_VERSION ${CMAKE_MATCH_1})
  elseif(kelvo_libzip_candidate MATCHES "\nVersion: ([^\n]+)")
    set(KELVO_LIBZIP_DEBIAN_VERSION ${CMAKE_MATCH_1})
  else()
    message(FATAL_ERROR "libzip-dev is neither installed nor known to apt: no libzip release to "
                        "build; give one as -DKELVO_LIBZIP_DEBIAN_VERSION=")
  endif()
endif()
message(STATUS "libzip for Windows: Debian's source package ${KELVO_LIBZIP_DEBIAN_VERSION}")

# Debian's MinGW-w64 zlib, the static library, so that the programs need no DLL beyond Windows' own.
find_path(KELVO_ZLIB_INCLUDE zlib.h REQUIRED)
find_library(KELVO_ZLIB_STATIC NAMES libz.a REQUIRED)

set(kelvo_libzip_dir ${PROJECT_BINARY_DIR}/libzip-${KELVO_LIBZIP_DEBIAN_VERSION})
set(kelvo_libzip_prefix ${kelvo_libzip_dir}/install)
set(kelvo_libzip_library ${kelvo_libzip_prefix}/lib/${CMAKE_STATIC_LIBRARY_PREFIX}zip${CMAKE_STATIC_LIBRARY_SUFFIX})

ExternalProject_Add(
  kelvo_libzip_build
  PREFIX ${kelvo_libzip_dir}
  SOURCE_DIR ${kelvo_libzip_dir}/source
  INSTALL_DIR ${kelvo_libzip_prefix}
  DOWNLOAD_COMMAND ${CMAKE_COMMAND} -E rm -rf <SOURCE_DIR>
  COMMAND ${PROJECT_SOURCE_DIR}/cmake/debian-source libzip=${KELVO_LIBZIP_DEBIAN_VERSION}
          <SOURCE_DIR>
  UPDATE_COMMAND ""
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
    -DCMAKE_INSTALL_LIBDIR=lib
    -DCMAKE_C_FLAGS=-ffile-prefix-map=<SOURCE_DIR>=libzip
    -DBUILD_SHARED_LIBS=OFF
    -DZLIB_INCLUDE_DIR=${KELVO_ZLIB_INCLUDE}
    -DZLIB_LIBRARY=${KELVO_ZLIB_STATIC}
    -DENABLE_BZIP2=OFF
    -DENABLE_LZMA=OFF
    -DENABLE_COMMONCRYPTO=OFF
    -DENABLE_GNUTLS=OFF
    -DENABLE_MBEDTLS=OFF
    -DENABLE_OPENSSL=OFF
    -DENABLE_WINDOWS_CRYPTO=ON
    -DBUILD_TOOLS=OFF
    -DBUILD_REGRESS=OFF
    -DBUILD_EXAMPLES=OFF
    -DBUILD_DOC=OFF
  BUILD_BYPRODUCTS ${kelvo_libzip_library}
  LOG_DOWNLOAD ON
  LOG_CONFIGURE ON
  LOG_BUILD ON
  LOG_INSTALL ON
  LOG_OUTPUT_ON_FAILURE ON)

# The headers' directory is named by the target before the library is built.
file(MAKE_DIRECTORY ${kelvo_libzip_prefix}/include)
add_library(libzip::zip STATIC IMPORTED GLOBAL)
set_target_properties(
  libzip::zip
  PROPERTIES IMPORTED_LOCATION ${kelvo_libzip_library}
             INTERFACE_INCLUDE_DIRECTORIES ${kelvo_libzip_prefix}/include
             INTERFACE_LINK_LIBRARIES "${KELVO_ZLIB_STATIC};bcrypt;advapi32")
add_dependencies(libzip::zip kelvo_libzip_build)
