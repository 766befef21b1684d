# Shared build rules: warnings, sanitizers and the one-library-per-folder helpers.

set(K_WARNINGS -Wall -Wextra)
if(KESTRANE_WERROR)
  list(APPEND K_WARNINGS -Werror)
endif()

if(KESTRANE_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The linker. ld.bfd spends most of a test executable's link copying debug sections; mold (or lld)
# links the same inputs several times faster. KESTRANE_LINKER=default keeps the compiler's own.
set(KESTRANE_LINKER "auto" CACHE STRING "auto (mold, else lld, else default), mold, lld or default")
set_property(CACHE KESTRANE_LINKER PROPERTY STRINGS auto mold lld default)
if(KESTRANE_LINKER STREQUAL "auto")
  set(k_linkers mold lld)
elseif(KESTRANE_LINKER STREQUAL "default")
  set(k_linkers)
else()
  set(k_linkers ${KESTRANE_LINKER})
endif()
include(CheckLinkerFlag)
set(K_LINKER default)
foreach(l IN LISTS k_linkers)
  check_linker_flag(CXX -fuse-ld=${l} K_HAVE_LINKER_${l})
  if(K_HAVE_LINKER_${l})
    add_link_options(-fuse-ld=${l})
    set(K_LINKER ${l})
    break()
  endif()
endforeach()
if(NOT KESTRANE_LINKER MATCHES "^(auto|default)$" AND NOT K_LINKER STREQUAL KESTRANE_LINKER)
  message(FATAL_ERROR "KESTRANE_LINKER=${KESTRANE_LINKER}, but ${CMAKE_CXX_COMPILER} cannot link with it")
endif()
message(STATUS "Linker: ${K_LINKER}")

# k_library(<target> [SHARED] [DEPS ...] [PUBLIC_DEPS ...])
# Compiles every .cpp/.c of the calling folder (not its subfolders) into one library.
function(k_library target)
  cmake_parse_arguments(K "SHARED" "" "DEPS;PUBLIC_DEPS;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(APPEND srcs ${K_SOURCES})
  if(NOT srcs)
    # A folder whose sources have not landed yet: an interface library keeps dependents building.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${K_PUBLIC_DEPS})
    return()
  endif()
  if(K_SHARED)
    add_library(${target} SHARED ${srcs})
  else()
    add_library(${target} STATIC ${srcs})
  endif()
  target_compile_options(${target} PRIVATE ${K_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${K_PUBLIC_DEPS} PRIVATE ${K_DEPS})
endfunction()

# k_test(<target> LABEL <label> [ASAN_SHARDS <n>] [DEPS ...] [SOURCES ...])
# One GoogleTest executable from every .cpp of the calling test folder; each test case becomes a
# CTest test carrying the label of its area (k_gtest_tests).
function(k_test target)
  cmake_parse_arguments(K "" "LABEL;ASAN_SHARDS" "DEPS;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(APPEND srcs ${K_SOURCES})
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  target_compile_options(${target} PRIVATE ${K_WARNINGS})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${K_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    K_SOURCE_DIR="${PROJECT_SOURCE_DIR}" K_BINARY_DIR="${PROJECT_BINARY_DIR}")
  k_gtest_tests(${target} LABEL ${K_LABEL} PREFIX "${K_LABEL}." ASAN_SHARDS "${K_ASAN_SHARDS}")
endfunction()

# k_gtest_tests(<target> LABEL <label> PREFIX <prefix> [ENVIRONMENT <var=value>] [ASAN_SHARDS <n>])
# The CTest tests of a GoogleTest executable: one per case, named <prefix><Suite>.<Case>. Under
# KESTRANE_ASAN a process costs seconds (the sanitizer runtime's start, the leak check at exit; one
# per case made the suite last most of an hour), so the executable runs whole as <prefix><target>,
# or split by GoogleTest's own sharding into <prefix><target>.shard<i> (each case in one shard).
function(k_gtest_tests target)
  cmake_parse_arguments(K "" "LABEL;PREFIX;ENVIRONMENT;ASAN_SHARDS" "" ${ARGN})
  if(NOT KESTRANE_ASAN)
    if(K_ENVIRONMENT)
      gtest_discover_tests(${target}
        PROPERTIES LABELS ${K_LABEL} ENVIRONMENT "${K_ENVIRONMENT}"
        DISCOVERY_TIMEOUT 120 TEST_PREFIX "${K_PREFIX}")
    else()
      gtest_discover_tests(${target}
        PROPERTIES LABELS ${K_LABEL}
        DISCOVERY_TIMEOUT 120 TEST_PREFIX "${K_PREFIX}")
    endif()
    return()
  endif()
  if(NOT K_ASAN_SHARDS OR K_ASAN_SHARDS LESS 2)
    add_test(NAME ${K_PREFIX}${target} COMMAND ${target})
    set_tests_properties(${K_PREFIX}${target} PROPERTIES LABELS ${K_LABEL} ENVIRONMENT "${K_ENVIRONMENT}")
    return()
  endif()
  math(EXPR last "${K_ASAN_SHARDS} - 1")
  foreach(i RANGE ${last})
    set(name ${K_PREFIX}${target}.shard${i})
    add_test(NAME ${name} COMMAND ${target})
    set_tests_properties(${name} PROPERTIES LABELS ${K_LABEL}
      ENVIRONMENT "${K_ENVIRONMENT};GTEST_TOTAL_SHARDS=${K_ASAN_SHARDS};GTEST_SHARD_INDEX=${i}")
  endforeach()
endfunction()

# k_fuzz(<name> LABEL <label> SOURCES ... DEPS ...)
# With KESTRANE_FUZZ (clang) a libFuzzer target; otherwise the same entry point linked with a replay
# driver that runs every file of fuzz/corpus/<name>/ once, as a CTest test, so the readers' seed
# inputs and found crashes stay checked in every build.
function(k_fuzz name)
  cmake_parse_arguments(K "" "LABEL" "SOURCES;DEPS" ${ARGN})
  if(KESTRANE_FUZZ)
    add_executable(fuzz_${name} ${K_SOURCES})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined -g)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    # All of them at once: `cmake --build --preset fuzz-check --target fuzz_targets` (CI).
    if(NOT TARGET fuzz_targets)
      add_custom_target(fuzz_targets)
    endif()
    add_dependencies(fuzz_targets fuzz_${name})
    # With the tests on too (the clang-check preset) the replay driver is a source of the tree there.
    if(KESTRANE_TESTS AND NOT TARGET k_fuzz_replay)
      add_library(k_fuzz_replay OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
      target_compile_options(k_fuzz_replay PRIVATE ${K_WARNINGS})
    endif()
  elseif(KESTRANE_TESTS)
    # The replay driver is the same for every target: compiled once.
    if(NOT TARGET k_fuzz_replay)
      add_library(k_fuzz_replay OBJECT ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
      target_compile_options(k_fuzz_replay PRIVATE ${K_WARNINGS})
    endif()
    add_executable(fuzz_${name} ${K_SOURCES} $<TARGET_OBJECTS:k_fuzz_replay>)
    add_test(NAME ${K_LABEL}.fuzz_replay_${name}
             COMMAND fuzz_${name} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
    set_tests_properties(${K_LABEL}.fuzz_replay_${name} PROPERTIES LABELS ${K_LABEL})
  else()
    return()
  endif()
  target_compile_options(fuzz_${name} PRIVATE ${K_WARNINGS})
  target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(fuzz_${name} PRIVATE ${K_DEPS})
endfunction()
