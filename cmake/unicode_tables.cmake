# vyre_unicode_tables(<target>): generates, from the build machine's ICU, the tables of the
# Unicode seam's table form (core/unicode_table_text.cpp) and gives <target> their folder. The
# tool always runs on the build machine: in a cross build it is compiled with the machine's own
# C++ compiler. The output is a build product, never committed.
function(vyre_unicode_tables target)
  set(folder ${CMAKE_BINARY_DIR}/generated/unicode)
  set(output ${folder}/unicode_tables.inc)
  set(source ${PROJECT_SOURCE_DIR}/tools/unicode_table_generator.cpp)
  file(MAKE_DIRECTORY ${folder})
  if(CMAKE_CROSSCOMPILING)
    find_program(VYRE_HOST_CXX NAMES g++ c++ REQUIRED)
    find_program(VYRE_HOST_PKG_CONFIG pkg-config REQUIRED)
    execute_process(COMMAND ${VYRE_HOST_PKG_CONFIG} --cflags --libs icu-uc
                    OUTPUT_VARIABLE icu_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE icu_missing)
    if(icu_missing)
      message(FATAL_ERROR "ICU for the build machine is missing: install Debian's libicu-dev (scripts/setup.sh)")
    endif()
    separate_arguments(icu_flags UNIX_COMMAND "${icu_flags}")
    set(tool ${folder}/unicode_table_generator)
    add_custom_command(
      OUTPUT ${tool}
      COMMAND ${VYRE_HOST_CXX} -std=c++20 -O1 ${source} -o ${tool} ${icu_flags}
      DEPENDS ${source}
      COMMENT "Building the Unicode table tool for the build machine"
      VERBATIM)
  else()
    if(NOT TARGET vyre_unicode_table_generator)
      add_executable(vyre_unicode_table_generator ${source})
      target_link_libraries(vyre_unicode_table_generator PRIVATE PkgConfig::ICU)
    endif()
    set(tool vyre_unicode_table_generator)
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${tool} ${output}
    DEPENDS ${tool}
    COMMENT "Generating the Unicode tables from the build machine's ICU"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  target_include_directories(${target} PRIVATE ${folder})
endfunction()
