# The Windows build (mingw-w64): the whole back end (vyre_core, vyre_app) linked for Windows, and
# the Windows test programs that run under Wine. The desktop shell (GTK and WebKitGTK) and the
# XDG autostart entry are Linux-only and left out.
# The library seams take their Windows forms here: libgcrypt for the hashes, MACs and AES-GCM
# (Debian's libgcrypt-mingw-w64-dev, shipped as DLLs beside the programs: it is LGPL), Argon2id
# cross-built from Debian's source of the reference implementation (scripts/windows_sources.sh),
# the system generator for random bytes, tables generated from the build machine's ICU for
# Unicode, libcurl cross-built from Debian's source for the update check and the audit upload, and
# WinHTTP for reading the system's proxy settings. The GCC runtime is linked statically, so a
# program needs no DLL but those two and Windows' own. The page is embedded as it is, with no
# Brotli decoder. Each library compiled from a fetched source is compared with the Linux package
# it stands for on every build (scripts/build.sh runs scripts/windows_source_versions.sh), which
# names any difference.

set(VYRE_MINGW_ROOT /usr/x86_64-w64-mingw32)

# Optimised as the Linux release is, with no debug information: the tests under Wine run against
# the very build that ships. (At -O0, GCC 12's C++23 headers would emit std::type_info::operator==
# out of line, which collides with libstdc++'s own copy in a static link.) GCC 12 warns of
# std::optional members "maybe uninitialized" where they are not (a known false positive), so
# that one warning is off here. The paths of the source tree and of the build folder (which
# holds the libraries compiled from fetched sources) are written relative, so nothing of the
# build machine's folders reaches a program through __FILE__ and the like.
get_filename_component(VYRE_BUILD_ROOT ${CMAKE_BINARY_DIR}/.. ABSOLUTE)
set(VYRE_WINDOWS_COMPILE_OPTIONS -O2 -Wno-maybe-uninitialized
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${VYRE_BUILD_ROOT}=build)
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${VYRE_WINDOWS_COMPILE_OPTIONS}>")

# The same sources give the same programs, byte for byte, wherever and whenever they are built,
# so that a distributor can check ours by building them again. GNU ld writes the link's time into
# a PE header (and so into its checksum) unless told not to: the programs carry 0 there, or
# SOURCE_DATE_EPOCH's value when the configuration's environment sets it (ld reads the variable
# from the link's own environment, so it is handed to each link, and a change of it relinks).
# __DATE__ and __TIME__ would bring the build's time back in through the compiler.
# The value is read as the linker reads it, a decimal count (0100 is 100), and handed on in that
# one form to the link and to the program's check.
set(VYRE_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(VYRE_SOURCE_DATE_EPOCH MATCHES "^0*([0-9]+)$")
  set(VYRE_SOURCE_DATE_EPOCH "${CMAKE_MATCH_1}")
endif()
if(VYRE_SOURCE_DATE_EPOCH STREQUAL "")
  add_link_options(LINKER:--no-insert-timestamp)
elseif(VYRE_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$" AND VYRE_SOURCE_DATE_EPOCH LESS_EQUAL 4294967295)
  add_link_options(LINKER:--insert-timestamp)
  set(CMAKE_C_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${VYRE_SOURCE_DATE_EPOCH})
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_C_LINKER_LAUNCHER})
else()
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"${VYRE_SOURCE_DATE_EPOCH}\": a PE time stamp is a count of "
                      "seconds since 1970 from 0 to 4294967295")
endif()
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-Werror=date-time>")

# nlohmann-json is header-only: its Linux header is the same for Windows, linked alone into a
# folder so no other Linux header is reachable.
set(VYRE_LINUX_HEADERS ${CMAKE_BINARY_DIR}/linux-headers)
if(NOT EXISTS /usr/include/nlohmann)
  message(FATAL_ERROR "/usr/include/nlohmann is missing: install Debian's nlohmann-json3-dev (scripts/setup.sh)")
endif()
file(MAKE_DIRECTORY ${VYRE_LINUX_HEADERS})
file(CREATE_LINK /usr/include/nlohmann ${VYRE_LINUX_HEADERS}/nlohmann SYMBOLIC)

# libgcrypt and libgpg-error for Windows: import libraries to link, DLLs to ship.
foreach(lib gcrypt gpg-error)
  string(TOUPPER ${lib} var)
  string(REPLACE "-" "_" var ${var})
  find_library(VYRE_${var}_IMPORT NAMES lib${lib}.dll.a PATHS ${VYRE_MINGW_ROOT}/lib NO_DEFAULT_PATH)
  file(GLOB VYRE_${var}_DLL ${VYRE_MINGW_ROOT}/bin/lib${lib}-*.dll)
  if(NOT VYRE_${var}_IMPORT OR NOT VYRE_${var}_DLL)
    message(FATAL_ERROR "lib${lib} for Windows is missing: install Debian's lib${lib}-mingw-w64-dev (scripts/setup.sh)")
  endif()
endforeach()
if(NOT EXISTS ${VYRE_MINGW_ROOT}/include/gcrypt.h)
  message(FATAL_ERROR "gcrypt.h for Windows is missing: install Debian's libgcrypt-mingw-w64-dev (scripts/setup.sh)")
endif()
set(VYRE_WINDOWS_DLLS ${VYRE_GCRYPT_DLL} ${VYRE_GPG_ERROR_DLL})

# vyre_windows_program(<target>): everything linked in but the crypto DLLs (their import
# libraries are named by path, which -static leaves alone), which are copied beside it.
function(vyre_windows_program target)
  target_link_options(${target} PRIVATE -static)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VYRE_WINDOWS_DLLS} $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()

# The platform layer and the units above it that need no third-party library: what the platform
# tests link.
set(VYRE_WIN_PLATFORM_SOURCES
  core/byte_io.cpp
  core/random.cpp
  core/system_random_win32.cpp
  core/vault_error.cpp
  app/data_dir.cpp
  app/commands/host_path.cpp
  app/commands/page_path.cpp)
file(GLOB platform_units CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/core/platform/*.cpp ${PROJECT_SOURCE_DIR}/app/platform/*.cpp)
list(FILTER platform_units EXCLUDE REGEX ".*/xdg_autostart\\.cpp$")
list(TRANSFORM VYRE_WIN_PLATFORM_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
list(APPEND VYRE_WIN_PLATFORM_SOURCES ${platform_units})

add_library(vyre_win_platform STATIC ${VYRE_WIN_PLATFORM_SOURCES})
target_include_directories(vyre_win_platform PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vyre_win_platform PUBLIC ole32 shell32 advapi32 winhttp bcrypt ws2_32 vyre_curl)
vyre_warnings(vyre_win_platform)
# Each of its units declares the few native structures and handle holders it uses for itself.
set_target_properties(vyre_win_platform PROPERTIES UNITY_BUILD OFF)
# Reading the Windows headers is much of each unit's compile time: they are read once for the
# target (Winsock's first, as it asks), without the min and max macros.
target_compile_definitions(vyre_win_platform PRIVATE NOMINMAX)
target_precompile_headers(vyre_win_platform PRIVATE <winsock2.h> <ws2tcpip.h> <windows.h>)

# Argon2id's reference implementation, cross-built from Debian 13's argon2 orig tarball (upstream
# release 20190702, fetched by scripts/windows_sources.sh; Debian 12's tarball is not served).
# The Linux form links Debian 12's libargon2 (0~20171227-0.3+deb12u1), the release before: the
# same algorithm and the same answers (the known-answer tests run on both), and Debian's
# +deb12u1 changes only packaging. Its core functions are linked too, since
# core/argon2id_win32.cpp runs its steps on threads of its own.
set(VYRE_ARGON2_SOURCE ${CMAKE_BINARY_DIR}/../third-party/argon2)
if(NOT EXISTS ${VYRE_ARGON2_SOURCE}/include/argon2.h)
  message(FATAL_ERROR "Argon2's source is missing from build/third-party: run scripts/windows_sources.sh "
                      "(it fetches Debian's argon2 source)")
endif()
add_library(vyre_argon2_reference STATIC
  ${VYRE_ARGON2_SOURCE}/src/argon2.c ${VYRE_ARGON2_SOURCE}/src/core.c ${VYRE_ARGON2_SOURCE}/src/encoding.c
  ${VYRE_ARGON2_SOURCE}/src/thread.c ${VYRE_ARGON2_SOURCE}/src/opt.c ${VYRE_ARGON2_SOURCE}/src/blake2/blake2b.c)
target_include_directories(vyre_argon2_reference SYSTEM PUBLIC ${VYRE_ARGON2_SOURCE}/include)
target_compile_options(vyre_argon2_reference PRIVATE -O2)
set_target_properties(vyre_argon2_reference PROPERTIES UNITY_BUILD OFF)

# The container library and the back end above it, as on Linux.
file(GLOB core_units CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/core/*.cpp)
list(REMOVE_ITEM core_units ${VYRE_WIN_PLATFORM_SOURCES})
add_library(vyre_core STATIC ${core_units})
target_include_directories(vyre_core PUBLIC ${PROJECT_SOURCE_DIR})
target_include_directories(vyre_core SYSTEM PRIVATE ${VYRE_MINGW_ROOT}/include ${VYRE_ARGON2_SOURCE}/src)
target_link_libraries(vyre_core PUBLIC vyre_win_platform vyre_argon2_reference ${VYRE_GCRYPT_IMPORT} ${VYRE_GPG_ERROR_IMPORT} ws2_32)
vyre_warnings(vyre_core)
include(${PROJECT_SOURCE_DIR}/cmake/unicode_tables.cmake)
vyre_unicode_tables(vyre_core)

file(GLOB app_units CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/app/*.cpp ${PROJECT_SOURCE_DIR}/app/commands/*.cpp)
list(REMOVE_ITEM app_units ${VYRE_WIN_PLATFORM_SOURCES})
add_library(vyre_app STATIC ${app_units})
target_include_directories(vyre_app PUBLIC ${PROJECT_SOURCE_DIR})
target_include_directories(vyre_app SYSTEM PUBLIC ${VYRE_LINUX_HEADERS})
target_link_libraries(vyre_app PUBLIC vyre_core vyre_curl)
vyre_warnings(vyre_app)

# libcurl for the update check and the audit upload, cross-built from Debian's curl source (the version the Linux form
# links), so both forms read an answer's framing alike: HTTP and HTTPS only, TLS through the
# system's Schannel, names looked up on a thread of its own. It is configured by curl's own
# Windows header (lib/config-win32.h) and the switches below, as curl's makefile for GCC does,
# which spares a configure run of several minutes.
set(VYRE_CURL_SOURCE ${CMAKE_BINARY_DIR}/../third-party/curl)
if(NOT EXISTS ${VYRE_CURL_SOURCE}/include/curl/curl.h)
  message(FATAL_ERROR "curl's source is missing from build/third-party: run scripts/windows_sources.sh "
                      "(it fetches Debian's curl source package)")
endif()
file(GLOB curl_units ${VYRE_CURL_SOURCE}/lib/*.c ${VYRE_CURL_SOURCE}/lib/vauth/*.c ${VYRE_CURL_SOURCE}/lib/vtls/*.c
  ${VYRE_CURL_SOURCE}/lib/vquic/*.c)
# Under these switches the units of the other protocols, TLS back ends, authentication schemes and
# QUIC libraries (and all of SSH, not globbed above) compile to nothing, yet each reads the Windows
# headers: they are left out. Should one of them hold code a program needs, the link says so.
set(curl_empty_units amigaos asyn-ares c-hyper curl_fnmatch curl_gssapi curl_ntlm_wb curl_path curl_range
  curl_rtmp curl_sasl dict file fileinfo ftp ftplistparser gopher h2h3 hostip4 hostsyn imap inet_ntop inet_pton
  krb5 ldap memdebug mqtt openldap pingpong pop3 psl rtsp smb smtp socks_gssapi strtok telnet tftp wildcard
  vauth/cleartext vauth/gsasl vauth/krb5_gssapi vauth/ntlm vauth/oauth2 vauth/spnego_gssapi
  vtls/bearssl vtls/gskit vtls/gtls vtls/mbedtls vtls/mbedtls_threadlock vtls/nss vtls/openssl vtls/rustls
  vtls/sectransp vtls/wolfssl vquic/curl_msh3 vquic/curl_ngtcp2 vquic/curl_quiche)
list(TRANSFORM curl_empty_units PREPEND ${VYRE_CURL_SOURCE}/lib/)
list(TRANSFORM curl_empty_units APPEND .c)
list(REMOVE_ITEM curl_units ${curl_empty_units})
add_library(vyre_curl STATIC ${curl_units})
target_include_directories(vyre_curl SYSTEM PUBLIC ${VYRE_CURL_SOURCE}/include)
target_include_directories(vyre_curl PRIVATE ${VYRE_CURL_SOURCE}/lib)
target_compile_definitions(vyre_curl PUBLIC CURL_STATICLIB)
target_compile_definitions(vyre_curl PRIVATE BUILDING_LIBCURL NDEBUG HTTP_ONLY USE_SCHANNEL USE_WINDOWS_SSPI
  ENABLE_IPV6 _WIN32_WINNT=0x0A00)
target_compile_options(vyre_curl PRIVATE -O2 -w)
target_link_libraries(vyre_curl PUBLIC ws2_32 crypt32 bcrypt secur32 advapi32)
set_target_properties(vyre_curl PROPERTIES UNITY_BUILD OFF)

# The page's assets, served from memory as on Linux, but stored as they are, so the program
# needs no Brotli decoder of its own: Debian serves no source of Brotli with the security fix the
# Linux form's libbrotli has, and the page is served to the web view without a Content-Encoding
# either way. The embedder is a tool of the build machine (it hashes with OpenSSL there, and
# compresses with the system's Brotli for the Linux form only), compiled with its own C++ compiler.
add_library(vyre_page_server STATIC ${PROJECT_SOURCE_DIR}/app/shell/asset_table.cpp
  ${PROJECT_SOURCE_DIR}/app/shell/stored_asset_plain.cpp ${PROJECT_SOURCE_DIR}/app/shell/page_asset_server.cpp)
target_include_directories(vyre_page_server PUBLIC ${PROJECT_SOURCE_DIR})
vyre_warnings(vyre_page_server)

find_program(VYRE_HOST_CXX NAMES g++ c++ REQUIRED)
set(embedder ${CMAKE_BINARY_DIR}/host/vyre_asset_embedder)
set(embedder_sources ${PROJECT_SOURCE_DIR}/app/shell/asset_embedder.cpp ${PROJECT_SOURCE_DIR}/app/shell/asset_bundle.cpp)
add_custom_command(
  OUTPUT ${embedder}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
  COMMAND ${VYRE_HOST_CXX} -std=c++23 -O1 -I${PROJECT_SOURCE_DIR} ${embedder_sources} -o ${embedder} -lbrotlienc -lcrypto
  DEPENDS ${embedder_sources} ${PROJECT_SOURCE_DIR}/app/shell/asset_bundle.hpp
          ${PROJECT_SOURCE_DIR}/app/shell/stored_asset.hpp
  COMMENT "Building the page embedder for the build machine"
  VERBATIM)
# vyre_windows_embed_page(<target> <page folder> <table function>): as vyre_embed_page_assets
# on Linux (app/shell/CMakeLists.txt), the files stored as they are.
function(vyre_windows_embed_page target page_dir table_function)
  file(GLOB_RECURSE page_files CONFIGURE_DEPENDS ${page_dir}/*)
  set(table ${CMAKE_BINARY_DIR}/generated/${target}_table.cpp)
  add_custom_command(
    OUTPUT ${table}
    COMMAND ${embedder} ${page_dir} ${table} ${table_function} plain
    DEPENDS ${embedder} ${page_files}
    COMMENT "Embedding the page from ${page_dir}"
    VERBATIM)
  add_library(${target} STATIC ${table})
  target_link_libraries(${target} PUBLIC vyre_page_server)
endfunction()

vyre_windows_embed_page(vyre_page_assets ${PROJECT_SOURCE_DIR}/ui/dist vyre::embedded_page_assets)
vyre_windows_embed_page(vyre_fixture_assets ${PROJECT_SOURCE_DIR}/tests/shell/fixtures/dist vyre_test::fixture_assets)

include(${PROJECT_SOURCE_DIR}/app/shell/win32/windows_shell.cmake)
add_subdirectory(tests/win32)
add_subdirectory(tests/win_core)

# The loopback test host for Windows, which the end-to-end checks drive under Wine.
set(VYRE_HTTPLIB_SOURCE_DIR ${CMAKE_BINARY_DIR}/../third-party/cpp-httplib)
add_subdirectory(tests/host)

# The program that ships carries no symbol table, and the build checks it for that, for the
# time stamp above, for the build machine's folders and for the version it states. A program the
# check refuses is removed by it: left in place, it would be newer than its inputs, and ninja
# (whose log still holds the last successful link) would not link it again.
if(TARGET vyrestone)
  target_link_options(vyrestone PRIVATE -s)
  if(VYRE_SOURCE_DATE_EPOCH STREQUAL "")
    set(time_stamp 0)
  else()
    set(time_stamp ${VYRE_SOURCE_DATE_EPOCH})
  endif()
  # Kept in the cache for the folder's own check (program_folder_notices_test.sh), which holds
  # the program that ships to the same rules as this one.
  set(VYRE_PE_TIME_STAMP ${time_stamp} CACHE INTERNAL "the PE time stamp the Windows programs carry")
  add_custom_command(TARGET vyrestone POST_BUILD
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check_windows_program.sh --remove-refused $<TARGET_FILE:vyrestone>
            ${PROJECT_VERSION} ${time_stamp} ${PROJECT_SOURCE_DIR} ${VYRE_BUILD_ROOT}
    VERBATIM)
endif()
