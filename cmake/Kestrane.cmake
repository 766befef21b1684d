# Shared build rules: warnings, sanitizers and the one-library-per-folder helpers.

set(K_WARNINGS -Wall -Wextra)
if(KESTRANE_WERROR)
  list(APPEND K_WARNINGS -Werror)
endif()

if(KESTRANE_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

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

# k_test(<target> LABEL <label> [DEPS ...] [SOURCES ...])
# One GoogleTest executable from every .cpp of the calling test folder; each test case becomes a
# CTest test carrying the label of its area.
function(k_test target)
  cmake_parse_arguments(K "" "LABEL" "DEPS;SOURCES" ${ARGN})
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
  gtest_discover_tests(${target}
    PROPERTIES LABELS ${K_LABEL}
    DISCOVERY_TIMEOUT 120
    TEST_PREFIX "${K_LABEL}.")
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
  elseif(KESTRANE_TESTS)
    add_executable(fuzz_${name} ${K_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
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
