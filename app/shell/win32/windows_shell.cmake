# The Windows desktop program (included by cmake/windows_build.cmake): the shell's shared parts
# and the WebView2 shell in this folder, built with the WebView2 SDK that
# scripts/webview2_sdk.sh restores from NuGet. Without the .NET SDK the script says so and the
# program is left out.

set(VYRE_SHELL_DIR ${PROJECT_SOURCE_DIR}/app/shell)

# The parts that need neither the SDK nor the back end: tested under Wine on their own.
add_library(vyre_win_shell_core STATIC
  ${VYRE_SHELL_DIR}/main_thread_queue.cpp
  ${VYRE_SHELL_DIR}/page_navigation.cpp
  ${VYRE_SHELL_DIR}/win32/win32_main_thread_queue.cpp
  ${VYRE_SHELL_DIR}/win32/web_message_format.cpp)
target_include_directories(vyre_win_shell_core PUBLIC ${PROJECT_SOURCE_DIR})
target_include_directories(vyre_win_shell_core SYSTEM PUBLIC ${VYRE_LINUX_HEADERS})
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
  ${VYRE_SHELL_DIR}/win32/webview2_loader.cpp
  ${VYRE_SHELL_DIR}/win32/run.cpp)

# The page table, made by the embedder built for this machine (it runs during the build).
set(VYRE_HOST_EMBEDDER ${CMAKE_BINARY_DIR}/host/vyre_asset_embedder)
add_custom_command(
  OUTPUT ${VYRE_HOST_EMBEDDER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
  COMMAND c++ -std=c++23 -O1 -I${PROJECT_SOURCE_DIR} ${VYRE_SHELL_DIR}/asset_embedder.cpp
          ${VYRE_SHELL_DIR}/asset_bundle.cpp -lbrotlienc -lcrypto -o ${VYRE_HOST_EMBEDDER}
  DEPENDS ${VYRE_SHELL_DIR}/asset_embedder.cpp ${VYRE_SHELL_DIR}/asset_bundle.cpp
          ${VYRE_SHELL_DIR}/asset_bundle.hpp
  COMMENT "Building the page embedder for this machine"
  VERBATIM)
# vyre_win_page_table(<output .cpp> <page folder> <table function>)
function(vyre_win_page_table output dist_dir table_function)
  file(GLOB_RECURSE page_files CONFIGURE_DEPENDS ${dist_dir}/*)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${VYRE_HOST_EMBEDDER} ${dist_dir} ${output} ${table_function}
    DEPENDS ${VYRE_HOST_EMBEDDER} ${page_files}
    COMMENT "Embedding the page from ${dist_dir}"
    VERBATIM)
endfunction()
vyre_win_page_table(${CMAKE_BINARY_DIR}/page_assets_table.cpp ${PROJECT_SOURCE_DIR}/ui/dist
                    vyre::embedded_page_assets)

# Brotli's headers for the asset table, alone in a folder of their own.
set(VYRE_BROTLI_HEADERS ${CMAKE_BINARY_DIR}/brotli-headers)
file(MAKE_DIRECTORY ${VYRE_BROTLI_HEADERS})
file(CREATE_LINK /usr/include/brotli ${VYRE_BROTLI_HEADERS}/brotli SYMBOLIC)

set(VYRE_WIN_PAGE_SERVER_SOURCES ${VYRE_SHELL_DIR}/asset_table.cpp ${VYRE_SHELL_DIR}/page_asset_server.cpp)

# The back end, once it links for Windows; until then the program's units are compiled and
# checked only.
set(VYRE_WIN_BACKEND "")
foreach(candidate vyre_app vyre_win_backend)
  if(TARGET ${candidate})
    set(VYRE_WIN_BACKEND ${candidate})
    break()
  endif()
endforeach()

set(VYRE_WIN_PROGRAM_SOURCES ${VYRE_WIN_SHELL_SOURCES} ${VYRE_WIN_PAGE_SERVER_SOURCES}
    ${VYRE_SHELL_DIR}/win32/main.cpp ${CMAKE_BINARY_DIR}/page_assets_table.cpp)

if(NOT VYRE_WIN_BACKEND)
  add_library(vyre_win_shell_check OBJECT ${VYRE_WIN_PROGRAM_SOURCES})
  target_include_directories(vyre_win_shell_check PRIVATE ${PROJECT_SOURCE_DIR})
  target_include_directories(vyre_win_shell_check SYSTEM PRIVATE
    ${VYRE_LINUX_HEADERS} ${VYRE_LINUX_HEADERS}/arch ${VYRE_BROTLI_HEADERS})
  target_link_libraries(vyre_win_shell_check PRIVATE vyre_webview2_sdk)
  target_compile_options(vyre_win_shell_check PRIVATE -municode)
  vyre_warnings(vyre_win_shell_check)
  return()
endif()

# The program's folder: the program, the WebView2 loader, the LGPL libraries' DLLs and their
# licence texts; nothing else that Windows 10 lacks (the C++ runtime is linked in).
set(VYRE_WIN_PROGRAM_DIR ${CMAKE_BINARY_DIR}/vyrestone)
set(VYRE_WIN_LGPL_DLLS
  /usr/x86_64-w64-mingw32/bin/libgcrypt-20.dll /usr/x86_64-w64-mingw32/bin/libgpg-error-0.dll)

add_executable(vyrestone WIN32 ${VYRE_WIN_PROGRAM_SOURCES} ${PROJECT_SOURCE_DIR}/app/config/vyrestone.rc)
target_include_directories(vyrestone PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(vyrestone PRIVATE ${VYRE_WIN_BACKEND} vyre_win_shell_core vyre_webview2_sdk
                      shlwapi dwmapi ole32 shell32 uuid)
target_compile_options(vyrestone PRIVATE -municode)
# The C++ runtime and the thread library are linked in; only system DLLs and the LGPL
# libraries stay separate. (GCC 12 for mingw-w64 also emits std::type_info::operator== inline in
# C++23 units, as libstdc++.a defines it: the same code twice.)
target_link_options(vyrestone PRIVATE -municode -static-libgcc -static-libstdc++
                    -Wl,-Bstatic,--whole-archive -lwinpthread -Wl,--no-whole-archive,-Bdynamic
                    -Wl,--allow-multiple-definition)
set_target_properties(vyrestone PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VYRE_WIN_PROGRAM_DIR})
vyre_warnings(vyrestone)
add_custom_command(TARGET vyrestone POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VYRE_WEBVIEW2_LOADER} ${VYRE_WIN_LGPL_DLLS}
          ${VYRE_WIN_PROGRAM_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different /usr/share/common-licenses/LGPL-2.1
          ${VYRE_WIN_PROGRAM_DIR}/LGPL-2.1.txt
  COMMAND ${CMAKE_COMMAND} -E copy_if_different /usr/share/doc/libgcrypt-mingw-w64-dev/copyright
          ${VYRE_WIN_PROGRAM_DIR}/libgcrypt-copyright.txt
  COMMAND ${CMAKE_COMMAND} -E copy_if_different /usr/share/doc/libgpg-error-mingw-w64-dev/copyright
          ${VYRE_WIN_PROGRAM_DIR}/libgpg-error-copyright.txt
  VERBATIM)
