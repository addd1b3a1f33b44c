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
if(NOT VYRE_WEBVIEW2_PACKAGE)
  return()
endif()

# The SDK's header includes "EventToken.h", which mingw-w64 has in lower case only.
set(VYRE_WEBVIEW2_FORWARD ${CMAKE_BINARY_DIR}/webview2-forward)
file(WRITE ${VYRE_WEBVIEW2_FORWARD}/EventToken.h "#include <eventtoken.h>\n")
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
# Its folder holds the program, the WebView2 loader, the LGPL libraries' DLLs and their licence
# texts, and the notices of the libraries linked in from source (curl, Brotli); nothing else that
# Windows 10 lacks (vyre_windows_program links the rest in).
set(VYRE_WIN_PROGRAM_DIR ${CMAKE_BINARY_DIR}/vyrestone)
add_executable(vyrestone WIN32 ${VYRE_WIN_SHELL_SOURCES} ${VYRE_SHELL_DIR}/win32/main.cpp
               ${PROJECT_SOURCE_DIR}/app/config/vyrestone.rc)
target_include_directories(vyrestone PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(vyrestone PRIVATE vyre_app vyre_page_assets vyre_win_shell_core vyre_webview2_sdk
                      shlwapi dwmapi ole32 shell32 uuid)
target_compile_options(vyrestone PRIVATE -municode)
target_link_options(vyrestone PRIVATE -municode)
set_target_properties(vyrestone PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VYRE_WIN_PROGRAM_DIR})
vyre_warnings(vyrestone)
vyre_windows_program(vyrestone)
add_custom_command(TARGET vyrestone POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VYRE_WEBVIEW2_LOADER} ${VYRE_WIN_PROGRAM_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different /usr/share/common-licenses/LGPL-2.1
          ${VYRE_WIN_PROGRAM_DIR}/LGPL-2.1.txt
  COMMAND ${CMAKE_COMMAND} -E copy_if_different /usr/share/doc/libgcrypt-mingw-w64-dev/copyright
          ${VYRE_WIN_PROGRAM_DIR}/libgcrypt-copyright.txt
  COMMAND ${CMAKE_COMMAND} -E copy_if_different /usr/share/doc/libgpg-error-mingw-w64-dev/copyright
          ${VYRE_WIN_PROGRAM_DIR}/libgpg-error-copyright.txt
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VYRE_CURL_SOURCE}/COPYING ${VYRE_WIN_PROGRAM_DIR}/curl-copyright.txt
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VYRE_BROTLI_SOURCE}/LICENSE ${VYRE_WIN_PROGRAM_DIR}/brotli-copyright.txt
  VERBATIM)
