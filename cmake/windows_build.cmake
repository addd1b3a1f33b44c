# The Windows build (mingw-w64). Every unit of core/ and app/ is compiled for Windows with the
# warnings of the Linux build; the desktop shell (GTK and WebKitGTK) and the XDG autostart entry
# are Linux-only and left out. OpenSSL, libargon2, ICU and libcurl have no Windows build here, so
# the units that include them are checked against the Linux headers of those libraries, staged
# alone on the include path, and never linked. What needs none of them links into the platform
# layer's test program (tests/win32), which runs under Wine.

# The third-party headers, each linked into one folder so no other Linux header is reachable.
set(VYRE_LINUX_HEADERS ${CMAKE_BINARY_DIR}/linux-headers)
foreach(item openssl argon2.h unicode nlohmann x86_64-linux-gnu/openssl x86_64-linux-gnu/curl)
  get_filename_component(name ${item} NAME)
  if(item MATCHES "^x86_64-linux-gnu/")
    set(link ${VYRE_LINUX_HEADERS}/arch/${name})
  else()
    set(link ${VYRE_LINUX_HEADERS}/${name})
  endif()
  if(NOT EXISTS /usr/include/${item})
    message(FATAL_ERROR "/usr/include/${item} is missing (scripts/setup.sh installs it)")
  endif()
  get_filename_component(folder ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(CREATE_LINK /usr/include/${item} ${link} SYMBOLIC)
endforeach()

set(VYRE_WIN_PLATFORM_SOURCES
  core/byte_io.cpp
  core/vault_error.cpp
  app/data_dir.cpp
  app/commands/host_path.cpp
  app/commands/page_path.cpp)
file(GLOB platform_units CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/core/platform/*.cpp ${PROJECT_SOURCE_DIR}/app/platform/*.cpp)
list(FILTER platform_units EXCLUDE REGEX ".*/xdg_autostart\\.cpp$")
list(TRANSFORM VYRE_WIN_PLATFORM_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
list(APPEND VYRE_WIN_PLATFORM_SOURCES ${platform_units})

# The platform layer and the units above it that need no third-party library.
add_library(vyre_win_platform STATIC ${VYRE_WIN_PLATFORM_SOURCES})
target_include_directories(vyre_win_platform PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vyre_win_platform PUBLIC ole32 shell32 advapi32)
vyre_warnings(vyre_win_platform)

# Every other unit of the back end: compiled, not linked.
file(GLOB backend_units CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/core/*.cpp ${PROJECT_SOURCE_DIR}/app/*.cpp
  ${PROJECT_SOURCE_DIR}/app/commands/*.cpp)
list(REMOVE_ITEM backend_units ${VYRE_WIN_PLATFORM_SOURCES})
add_library(vyre_win_backend_check OBJECT ${backend_units})
target_include_directories(vyre_win_backend_check PRIVATE ${PROJECT_SOURCE_DIR})
target_include_directories(vyre_win_backend_check SYSTEM PRIVATE
  ${VYRE_LINUX_HEADERS} ${VYRE_LINUX_HEADERS}/arch)
vyre_warnings(vyre_win_backend_check)

include(${PROJECT_SOURCE_DIR}/app/shell/win32/windows_shell.cmake)
add_subdirectory(tests/win32)
