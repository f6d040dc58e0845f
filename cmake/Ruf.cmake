# Project-wide compile settings and the helpers every folder uses to declare its targets.

add_compile_options(-Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(RUF_WERROR)
  add_compile_options(-Werror)
endif()

if(RUF_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(RUF_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "RUF_FUZZ needs clang (libFuzzer)")
endif()
if(RUF_FUZZ)
  # Everything is instrumented for coverage; only the fuzz targets link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# ruf_add_library(name SOURCES ... [LIBS ...]): one static library per src/ folder.
function(ruf_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

# ruf_add_test(name SOURCES ... [LIBS ...] [LABELS ...]): a GoogleTest program under CTest.
# Its main() gives every run a temporary HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR.
function(ruf_add_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ruf_testsupport ${A_LIBS})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen;RUF_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# ruf_add_fuzzer(name SOURCES ... [LIBS ...] [CORPUS dir]): a libFuzzer target, built with RUF_FUZZ only.
# They live in fuzz/<folder>/; scripts/fuzz runs each of them briefly.
function(ruf_add_fuzzer name)
  if(NOT RUF_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  set_property(GLOBAL APPEND PROPERTY RUF_FUZZERS "${name}|${A_CORPUS}")
endfunction()

# ruf_add_benchmark(name SOURCES ... [LIBS ...]): a Google Benchmark program in bench/.
function(ruf_add_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${A_LIBS})
endfunction()

# ruf_use_rufleitung(target): the SIP line program's path as RUFLEITUNG_PATH, built first where this
# build makes it, else where a build of it would put it.
function(ruf_use_rufleitung target)
  if(TARGET Rufleitung)
    target_compile_definitions(${target} PRIVATE RUFLEITUNG_PATH="$<TARGET_FILE:Rufleitung>")
    add_dependencies(${target} Rufleitung)
  else()
    target_compile_definitions(${target} PRIVATE RUFLEITUNG_PATH="${CMAKE_BINARY_DIR}/src/sipline/Rufleitung")
  endif()
endfunction()
