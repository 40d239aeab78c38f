# Every library and test program compiles in batches of eight sources (CMake's unity
# build): a batch parses the heavy headers and instantiates the common templates once
# for eight files, which is most of the build's cost. The files of one target therefore
# keep their file-local names apart (anonymous namespaces, statics, macros).
# UNBATCHED builds file by file: only for a target whose names still collide, until
# they are renamed. -DPELLUMO_BATCHES=OFF builds everything file by file (to see which
# file of a batch an error comes from).
function(pellumo_batch target unbatched)
  if(PELLUMO_BATCHES AND NOT unbatched)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# pellumo_library(<name> DEPS <libs...>): a static library from every .cpp of src/<name>
# (sub-folders included, except a sub-folder with a CMakeLists.txt of its own: that is
# a library of its own). Include paths are rooted at src/, so code writes
# #include "platform/PLMDispatch.h". Compiled in batches unless UNBATCHED (BATCHED is
# still accepted and changes nothing).
function(pellumo_library name)
  cmake_parse_arguments(ARG "BATCHED;UNBATCHED" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(list_file IN LISTS nested)
    get_filename_component(nested_dir ${list_file} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${nested_dir}/")
  endforeach()
  add_library(pellumo_${name} STATIC ${sources})
  target_include_directories(pellumo_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(pellumo_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  add_library(pellumo::${name} ALIAS pellumo_${name})
  pellumo_batch(pellumo_${name} "${ARG_UNBATCHED}")
endfunction()

# How ctest runs a test program. By default each program runs whole under GoogleTest's
# own runner (shuffled when GTEST_SHUFFLE is set), split into shards of about
# PELLUMO_TESTS_PER_SHARD tests: GoogleTest's sharding, except that with a shuffle seed
# (GTEST_RANDOM_SEED) the seed deals the tests to the shards (tests/support/
# PLMTestMain.cpp), so each run pairs other tests in a process. Under the sanitizer a
# process start-up per test cost as much as many of the tests themselves, and every
# test must pass in any order inside one process anyway. Shards keep the programs
# spread over ctest's jobs. -DPELLUMO_TEST_PER_PROCESS=ON gives every test a process
# and a ctest name of its own (ctest -R <Suite.Test>), as a way to look at one test.
option(PELLUMO_TEST_PER_PROCESS "Run every test in a process of its own" OFF)
set(PELLUMO_TESTS_PER_SHARD 12 CACHE STRING "Tests per ctest shard of a test program")

function(pellumo_add_test_shards name sources per_shard)
  set(count 0)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} found REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
    list(LENGTH found n)
    math(EXPR count "${count} + ${n}")
  endforeach()
  math(EXPR shards "(${count} + ${per_shard} - 1) / ${per_shard}")
  if(shards LESS 1)
    set(shards 1)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    set(test ${name}_tests.shard${index})
    add_test(NAME ${test} COMMAND ${name}_tests)
    # COST: ctest starts the bigger programs' shards first when it has no timings yet.
    set_tests_properties(${test} PROPERTIES TIMEOUT 900 COST ${count}
      ENVIRONMENT "PELLUMO_RESOURCE_DIR=${CMAKE_SOURCE_DIR}/resources;GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index};GTEST_BRIEF=1")
  endforeach()
endfunction()

# pellumo_test(<name> SOURCES... DEPS...): one GoogleTest program per test folder,
# built from every *_test.cpp beside it (RECURSIVE: also in its sub-folders), run by
# ctest as above. Fixtures are found through PELLUMO_TEST_DATA (the folder of the test
# sources). Compiled in batches unless UNBATCHED. TESTS_PER_SHARD: fewer tests per shard
# for a program whose tests take minutes each (its shards keep within the timeout).
function(pellumo_test name)
  cmake_parse_arguments(ARG "UNBATCHED;RECURSIVE" "TESTS_PER_SHARD" "DEPS;EXTRA_SOURCES" ${ARGN})
  if(ARG_RECURSIVE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  add_executable(${name}_tests ${sources} ${ARG_EXTRA_SOURCES})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} pellumo_testsupport pellumo_testmain GTest::gmock)
  target_compile_definitions(${name}_tests PRIVATE
    PELLUMO_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    PELLUMO_BINARY_DIR_PATH="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    PELLUMO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  pellumo_batch(${name}_tests "${ARG_UNBATCHED}")
  # The test code itself is not optimised in the sanitizer build: GoogleTest's macros
  # compile a third faster at -O0, and the libraries under test keep -O1.
  target_compile_options(${name}_tests PRIVATE $<$<CONFIG:Debug>:-O0>)
  if(PELLUMO_BATCHES AND NOT ARG_UNBATCHED AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A batch includes the .cpp files, so GCC takes a fixture in an anonymous namespace
    # for a header's and would warn about every test derived from it.
    target_compile_options(${name}_tests PRIVATE -Wno-subobject-linkage)
  endif()
  if(PELLUMO_TEST_PER_PROCESS)
    include(GoogleTest)
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "PELLUMO_RESOURCE_DIR=${CMAKE_SOURCE_DIR}/resources" TIMEOUT 300)
  else()
    if(NOT ARG_TESTS_PER_SHARD)
      set(ARG_TESTS_PER_SHARD ${PELLUMO_TESTS_PER_SHARD})
    endif()
    pellumo_add_test_shards(${name} "${sources}" ${ARG_TESTS_PER_SHARD})
  endif()
endfunction()

# pellumo_fuzzer(<name> SOURCE <file> DEPS ... CORPUS <dir>): a libFuzzer target, only
# in the PELLUMO_FUZZ build. In every other build the same source is linked into a
# small driver that replays the seed corpus, so seeds stay regression cases.
function(pellumo_fuzzer name)
  cmake_parse_arguments(ARG "" "SOURCE;CORPUS" "DEPS" ${ARGN})
  add_executable(fuzz_${name} ${ARG_SOURCE})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
  if(PELLUMO_FUZZ)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(fuzz_${name} PRIVATE pellumo_fuzzreplay)
    if(ARG_CORPUS)
      add_test(NAME fuzz_replay_${name} COMMAND fuzz_${name} ${ARG_CORPUS})
    endif()
  endif()
endfunction()
