# The Windows desktop program (included by cmake/windows_build.cmake): the shell's shared parts
# and the WebView2 shell in this folder, built with the WebView2 SDK that
# scripts/webview2_sdk.sh restores from NuGet. Without the .NET SDK, or with NuGet out of reach,
# the script says so and the program is left out.

set(VYRE_SHELL_DIR ${PROJECT_SOURCE_DIR}/app/shell)

# The parts that need neither the SDK nor the back end: tested under Wine on their own.
add_library(vyre_win_shell_core STATIC
  ${VYRE_SHELL_DIR}/main_thread_queue.cpp
  ${VYRE_SHELL_DIR}/page_navigation.cpp
  ${VYRE_SHELL_DIR}/win32/win32_main_thread_queue.cpp
  ${VYRE_SHELL_DIR}/win32/web_message_format.cpp
  ${VYRE_SHELL_DIR}/win32/file_drop_target.cpp
  ${VYRE_SHELL_DIR}/win32/renderer_exit_limit.cpp)
target_include_directories(vyre_win_shell_core PUBLIC ${PROJECT_SOURCE_DIR})
target_include_directories(vyre_win_shell_core SYSTEM PUBLIC ${VYRE_LINUX_HEADERS})
target_link_libraries(vyre_win_shell_core PUBLIC vyre_win_platform ole32 shell32 uuid)
vyre_warnings(vyre_win_shell_core)

execute_process(
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/webview2_sdk.sh
  OUTPUT_VARIABLE VYRE_WEBVIEW2_PACKAGE OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_VARIABLE webview2_message
  RESULT_VARIABLE webview2_status)
if(webview2_status EQUAL 3)
  message(WARNING "${webview2_message}")
  set(VYRE_WEBVIEW2_PACKAGE "")
elseif(NOT webview2_status EQUAL 0)
  message(FATAL_ERROR "${webview2_message}")
endif()
# `windows_program_folder` is the folder the program ships in, whole (what `make windows` builds).
# Without the SDK, a folder left by an earlier build is not this build's: it is removed, so that no
# test or packager takes it for one, and asking for the folder fails with the reason.
if(NOT VYRE_WEBVIEW2_PACKAGE)
  file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/vyrestone ${CMAKE_BINARY_DIR}/vyrestone.map)
  add_custom_target(windows_program_folder
    COMMAND ${CMAKE_COMMAND} -E cat ${PROJECT_SOURCE_DIR}/build/webview2-sdk/unavailable.txt
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
  return()
endif()

# The SDK's header includes "EventToken.h", which mingw-w64 has in lower case only. Written
# only when it changes: every configuration would otherwise recompile all that includes it.
set(VYRE_WEBVIEW2_FORWARD ${CMAKE_BINARY_DIR}/webview2-forward)
file(CONFIGURE OUTPUT ${VYRE_WEBVIEW2_FORWARD}/EventToken.h CONTENT "#include <eventtoken.h>\n")
add_library(vyre_webview2_sdk INTERFACE)
target_include_directories(vyre_webview2_sdk SYSTEM INTERFACE
  ${VYRE_WEBVIEW2_PACKAGE}/build/native/include ${VYRE_WEBVIEW2_FORWARD})
set(VYRE_WEBVIEW2_LOADER ${VYRE_WEBVIEW2_PACKAGE}/build/native/x64/WebView2Loader.dll)

set(VYRE_WIN_SHELL_SOURCES
  ${VYRE_SHELL_DIR}/win32/shell_window.cpp
  ${VYRE_SHELL_DIR}/win32/shell_window_web_view_setup.cpp
  ${VYRE_SHELL_DIR}/win32/shell_window_page_origin.cpp
  ${VYRE_SHELL_DIR}/win32/shell_window_page_messages.cpp
  ${VYRE_SHELL_DIR}/win32/shell_window_drops.cpp
  ${VYRE_SHELL_DIR}/win32/webview2_loader.cpp
  ${VYRE_SHELL_DIR}/win32/run.cpp)

# The program: the shell above the back end (vyre_app) and the embedded page (vyre_page_assets).
# Its folder holds the program, the WebView2 loader, the LGPL libraries' DLLs with their
# corresponding source (source/), and THIRD-PARTY-NOTICES.txt, which names every third-party
# component in the folder with its version and licence (scripts/windows_notices.sh); nothing
# else that Windows 10 lacks (vyre_windows_program links the rest in). The link map beside the
# folder records what was linked in, for the check of the notices
# (tests/win32/shell/program_folder_notices_test.sh).
set(VYRE_WIN_PROGRAM_DIR ${CMAKE_BINARY_DIR}/vyrestone)
set(VYRE_WIN_PROGRAM_MAP ${CMAKE_BINARY_DIR}/vyrestone.map)
add_executable(vyrestone WIN32 ${VYRE_WIN_SHELL_SOURCES} ${VYRE_SHELL_DIR}/win32/main.cpp
               ${PROJECT_SOURCE_DIR}/app/config/vyrestone.rc)
target_include_directories(vyrestone PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(vyrestone PRIVATE vyre_app vyre_page_assets vyre_win_shell_core vyre_webview2_sdk
                      shlwapi dwmapi ole32 shell32 uuid)
target_compile_options(vyrestone PRIVATE -municode)
target_link_options(vyrestone PRIVATE -municode LINKER:-Map=${VYRE_WIN_PROGRAM_MAP})
set_target_properties(vyrestone PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VYRE_WIN_PROGRAM_DIR})
vyre_warnings(vyrestone)
vyre_windows_program(vyrestone)
add_custom_command(TARGET vyrestone POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VYRE_WEBVIEW2_LOADER} ${VYRE_WIN_PROGRAM_DIR}
  VERBATIM)
# Written again whenever the program is linked, the script changes or Debian's packages do.
set(VYRE_THIRD_PARTY ${CMAKE_BINARY_DIR}/../third-party)
if(NOT EXISTS ${VYRE_THIRD_PARTY}/lgpl-source/.fetched)
  message(FATAL_ERROR "The LGPL libraries' source is missing from build/third-party: run scripts/windows_sources.sh "
                      "(it fetches Debian's libgcrypt20 and libgpg-error source packages)")
endif()
add_custom_command(
  OUTPUT ${VYRE_WIN_PROGRAM_DIR}/THIRD-PARTY-NOTICES.txt
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/windows_notices.sh ${VYRE_WIN_PROGRAM_DIR} ${VYRE_THIRD_PARTY}
          ${VYRE_WEBVIEW2_PACKAGE} ${CMAKE_BINARY_DIR}/generated/unicode/unicode_tables.inc
          ${PROJECT_SOURCE_DIR}/ui ${VYRE_WINDOWS_DLLS}
  DEPENDS vyrestone ${PROJECT_SOURCE_DIR}/scripts/windows_notices.sh /var/lib/dpkg/status
          ${VYRE_THIRD_PARTY}/lgpl-source/.fetched ${PROJECT_SOURCE_DIR}/ui/node_modules/vue/package.json
  COMMENT "Writing the Windows program's third-party notices"
  VERBATIM)
add_custom_target(vyrestone_notices ALL DEPENDS ${VYRE_WIN_PROGRAM_DIR}/THIRD-PARTY-NOTICES.txt)
add_custom_target(windows_program_folder)
add_dependencies(windows_program_folder vyrestone vyrestone_notices)
