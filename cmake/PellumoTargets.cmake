# Every library and test program compiles in batches of PELLUMO_BATCH_SIZE sources: a
# batch parses the heavy headers and instantiates the common templates once for all its
# files, which is most of the build's cost. The files of one target therefore keep their
# file-local names apart (anonymous namespaces, statics, macros).
# The batch files are our own, written into the build folder: each includes its sources
# by their path under the checkout, found through an -iquote of the checkout's root that
# ccache (CCACHE_BASEDIR) makes relative, so every checkout of the tree (worktrees, a CI
# clone) compiles the same text with the same flags and shares the compiler cache.
# UNBATCHED builds file by file: only for a target whose names still collide, until
# they are renamed. -DPELLUMO_BATCHES=OFF builds everything file by file (to see which
# file of a batch an error comes from). A source with compile options of its own or
# SKIP_UNITY_BUILD_INCLUSION stays out of the batches.
set(PELLUMO_BATCH_SIZE 32 CACHE STRING "Sources per compiled batch")
# A test program's batch holds as many: most of a batch is parsing the headers of the
# fixtures and of the libraries under test, which a second batch parses again.
set(PELLUMO_TEST_BATCH_SIZE 32 CACHE STRING "Sources per compiled batch of a test program")

# Batches still parse the same standard, outside and kit headers once each: every
# batched target with at least PELLUMO_PRECOMPILE_MIN_BATCHES batches precompiles the
# headers of its PELLUMO_PRECOMPILE property once (pellumo_library and pellumo_test:
# PRECOMPILE <headers>, else the defaults below). A precompiled header only saves what
# its batches would parse: the compiler still reads every #include of a source, which
# its include guard then skips, so a source keeps including what it uses.
option(PELLUMO_PRECOMPILE "Precompile the headers most batches include" ON)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # The objects name the precompiled header as GCC's do, by the header it was made
  # from (-include; clang takes <header>.pch in its place): ccache writes that path
  # relative to the checkout, where CMake's own -Xclang -include-pch keeps it absolute
  # and so apart in every checkout.
  set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -include <PCH_HEADER>)
endif()
set(PELLUMO_PRECOMPILE_MIN_BATCHES 2 CACHE STRING "Batches a target needs to get a precompiled header")

# A source may need macros of its own that no other file of its batch may see (the
# fuzz replays rename each target's entry point): its PELLUMO_BATCH_DEFINES property
# (NAME=VALUE...) is defined just around its #include in a batch, and given to the
# compiler as its own definitions where it compiles alone.
function(pellumo_batch target unbatched size)
  if(NOT PELLUMO_BATCHES OR unbatched)
    set(size 0)
  endif()
  # Sources may still get properties after the target is made (its CMakeLists sets
  # them below the call), so the batches are written when the folder is done.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL pellumo_write_batches [[${target}]] ${size})")
endfunction()

function(pellumo_write_batches target size)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  if(size EQUAL 0)
    pellumo_define_alone("${sources}")
    return()
  endif()
  set(kept)
  set(batched)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    get_source_file_property(skip ${source} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(generated ${source} GENERATED)
    set(own_flags OFF)
    foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value ${source} ${property})
      if(value)
        set(own_flags ON)
      endif()
    endforeach()
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR ${path} NORMALIZE inside)
    if(path MATCHES "\\.cpp$" AND inside AND NOT skip AND NOT generated AND NOT own_flags)
      cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${CMAKE_SOURCE_DIR})
      list(APPEND batched ${path})
    else()
      list(APPEND kept ${source})
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    pellumo_define_alone("${sources}")
    return()
  endif()
  pellumo_define_alone("${kept}")
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${target}_batches)
  set(index 0)
  set(content "")
  set(in_batch 0)
  math(EXPR last "${count} - 1")
  foreach(position RANGE ${last})
    list(GET batched ${position} path)
    get_source_file_property(defines ${CMAKE_SOURCE_DIR}/${path} PELLUMO_BATCH_DEFINES)
    if(NOT defines)
      set(defines)
    endif()
    foreach(define IN LISTS defines)
      string(REPLACE "=" " " define "${define}")
      string(APPEND content "#define ${define}\n")
    endforeach()
    string(APPEND content "#include \"${path}\"\n")
    foreach(define IN LISTS defines)
      string(REGEX REPLACE "=.*" "" define "${define}")
      string(APPEND content "#undef ${define}\n")
    endforeach()
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL size OR position EQUAL last)
      # Written only when it changed, so a configure run rebuilds nothing.
      file(CONFIGURE OUTPUT ${folder}/batch_${index}.cpp CONTENT "${content}" @ONLY)
      list(APPEND kept ${folder}/batch_${index}.cpp)
      math(EXPR index "${index} + 1")
      set(content "")
      set(in_batch 0)
    endif()
  endforeach()
  # Batches of an earlier, larger configure would linger: nothing compiles them, but
  # they could mislead a look at the folder.
  file(GLOB stale ${folder}/batch_*.cpp)
  foreach(file IN LISTS stale)
    if(NOT file IN_LIST kept)
      file(REMOVE ${file})
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept})
  target_compile_options(${target} PRIVATE "SHELL:-iquote ${CMAKE_SOURCE_DIR}")
  math(EXPR batches "(${count} + ${size} - 1) / ${size}")
  get_target_property(headers ${target} PELLUMO_PRECOMPILE)
  if(PELLUMO_PRECOMPILE AND headers AND batches GREATER_EQUAL PELLUMO_PRECOMPILE_MIN_BATCHES)
    # Only the batches take the header: a source left out of them may have flags of
    # its own, which a precompiled header would have to match.
    foreach(source IN LISTS kept)
      if(NOT source MATCHES "/${target}_batches/batch_[0-9]+\\.cpp$")
        set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
    # Named as the code includes them (quoted, found through the include path), so
    # the generated header that includes them is the same text in every checkout.
    set(quoted)
    foreach(header IN LISTS headers)
      list(APPEND quoted "\"${header}\"")
    endforeach()
    target_precompile_headers(${target} PRIVATE ${quoted})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # No build time in the header file: it is remade only when what it holds changed.
      target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
    endif()
    # The step that makes the header file also writes the fingerprint ccache takes for
    # it (cmake/pellumo-compile-pch).
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
      ${CMAKE_SOURCE_DIR}/cmake/pellumo-compile-pch ${CMAKE_SOURCE_DIR} ${CMAKE_COMMAND} ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
endfunction()

function(pellumo_define_alone sources)
  foreach(source IN LISTS sources)
    get_source_file_property(defines ${source} PELLUMO_BATCH_DEFINES)
    if(defines)
      set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS ${defines})
    endif()
  endforeach()
endfunction()

# pellumo_library(<name> DEPS <libs...>): a static library from every .cpp of src/<name>
# (sub-folders included, except a sub-folder with a CMakeLists.txt of its own: that is
# a library of its own). Include paths are rooted at src/, so code writes
# #include "platform/PLMDispatch.h". Compiled in batches unless UNBATCHED (BATCHED is
# still accepted and changes nothing).
function(pellumo_library name)
  cmake_parse_arguments(ARG "BATCHED;UNBATCHED" "" "DEPS;PRIVATE_DEPS;PRECOMPILE" ${ARGN})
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
  if(NOT ARG_PRECOMPILE)
    set(ARG_PRECOMPILE platform/PLMPrecompiled.h)
  endif()
  set_target_properties(pellumo_${name} PROPERTIES PELLUMO_PRECOMPILE "${ARG_PRECOMPILE}")
  pellumo_batch(pellumo_${name} "${ARG_UNBATCHED}" ${PELLUMO_BATCH_SIZE})
  if(name IN_LIST PELLUMO_UNOPTIMISED_LIBRARIES)
    target_compile_options(pellumo_${name} PRIVATE $<$<CONFIG:Debug>:-O0>)
  endif()
  if(PELLUMO_LAYS_OUT_HOT_CODE AND name IN_LIST PELLUMO_ORDERED_LIBRARIES)
    target_compile_options(pellumo_${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-ffunction-sections>)
  endif()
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

# pellumo_test_data(<target> <folder>): the target's fixtures are under <folder>, given
# to the code as a path under the checkout (the same in every checkout).
function(pellumo_test_data target folder)
  cmake_path(RELATIVE_PATH folder BASE_DIRECTORY ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE PELLUMO_TEST_DATA_SUBDIR="${folder}")
endfunction()

# pellumo_test(<name> SOURCES... DEPS...): one GoogleTest program per test folder,
# built from every *_test.cpp beside it (RECURSIVE: also in its sub-folders), run by
# ctest as above. Fixtures are found through fixturePath (PELLUMO_TEST_DATA_SUBDIR: the
# folder of the test sources under the checkout). Compiled in batches unless UNBATCHED. TESTS_PER_SHARD: fewer tests per shard
# for a program whose tests take minutes each (its shards keep within the timeout).
function(pellumo_test name)
  cmake_parse_arguments(ARG "UNBATCHED;RECURSIVE" "TESTS_PER_SHARD" "DEPS;EXTRA_SOURCES;PRECOMPILE" ${ARGN})
  if(ARG_RECURSIVE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  add_executable(${name}_tests ${sources} ${ARG_EXTRA_SOURCES})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} pellumo_testsupport pellumo_testmain GTest::gmock)
  pellumo_test_data(${name}_tests ${CMAKE_CURRENT_SOURCE_DIR})
  set(headers PLMTestPrecompiled.h ${ARG_PRECOMPILE})
  set_target_properties(${name}_tests PROPERTIES PELLUMO_PRECOMPILE "${headers}")
  pellumo_batch(${name}_tests "${ARG_UNBATCHED}" ${PELLUMO_TEST_BATCH_SIZE})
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

# pellumo_test_programs(<test target> <targets...>): what a test program starts (the
# programs, the page, the resources) is built with it. A program is asked for by the
# test's link step only: add_dependencies would hold back the compiling of the test's own
# files until every library of the program is built, leaving the build fewer steps to
# run side by side.
function(pellumo_test_programs test)
  foreach(needed IN LISTS ARGN)
    get_target_property(type ${needed} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set_property(TARGET ${test} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${needed}>)
    else()
      add_dependencies(${test} ${needed})
    endif()
  endforeach()
endfunction()

# pellumo_fuzzer(<name> SOURCE <file> DEPS ... CORPUS <dir> [INCLUDES <dirs>] [TEST_DATA]
# [JAVASCRIPTCORE]): a libFuzzer target fuzz_<name>, only in the PELLUMO_FUZZ build.
# In every other build the folder's targets share one replay program
# (fuzz-replay-<folder>, pellumo_fuzz_replay_program): each target's entry point is
# renamed to pellumo_fuzz_<name>, its file compiles in the folder's batches, and the
# program replays the corpus of the target it is given by name, the test
# fuzz_replay_<name>, so seeds stay regression cases. A separate program per target
# cost a compile and a link each, mostly for the same headers.
# INCLUDES: include folders of the target's file; TEST_DATA: it finds fixtures beside
# it (pellumo_test_data); JAVASCRIPTCORE: it links JavaScriptCore.
function(pellumo_fuzzer name)
  cmake_parse_arguments(ARG "TEST_DATA;JAVASCRIPTCORE" "SOURCE;CORPUS" "DEPS;INCLUDES" ${ARGN})
  cmake_path(ABSOLUTE_PATH ARG_SOURCE BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
  if(PELLUMO_FUZZ)
    set(target fuzz_${name})
    add_executable(${target} ${ARG_SOURCE})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    pellumo_fuzz_replay_program(target)
    if(NOT TARGET ${target})
      set(table ${CMAKE_CURRENT_BINARY_DIR}/${target}_targets.cpp)
      add_executable(${target} ${table})
      set_source_files_properties(${table} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      target_link_libraries(${target} PRIVATE pellumo_fuzzreplay)
      pellumo_batch(${target} OFF ${PELLUMO_BATCH_SIZE})
      cmake_language(EVAL CODE "cmake_language(DEFER CALL pellumo_write_fuzz_table [[${target}]] [[${table}]])")
    endif()
    target_sources(${target} PRIVATE ${ARG_SOURCE})
    set_source_files_properties(${ARG_SOURCE} PROPERTIES
      PELLUMO_BATCH_DEFINES LLVMFuzzerTestOneInput=pellumo_fuzz_${name})
    set_property(TARGET ${target} APPEND PROPERTY PELLUMO_FUZZ_TARGETS ${name})
    if(ARG_CORPUS)
      add_test(NAME fuzz_replay_${name} COMMAND ${target} ${name} ${ARG_CORPUS})
    endif()
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  if(ARG_INCLUDES)
    target_include_directories(${target} PRIVATE ${ARG_INCLUDES})
  endif()
  if(ARG_TEST_DATA)
    pellumo_test_data(${target} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(ARG_JAVASCRIPTCORE)
    pellumo_javascriptcore_program(${target})
  endif()
endfunction()

# pellumo_fuzz_replay_program(<var>): the replay program of the current folder's fuzz
# targets, named by the folder under tests/ (a fuzz/ folder by its parent):
# tests/outbound/ssr/fuzz -> fuzz-replay-outbound-ssr.
function(pellumo_fuzz_replay_program var)
  cmake_path(RELATIVE_PATH CMAKE_CURRENT_SOURCE_DIR BASE_DIRECTORY ${CMAKE_SOURCE_DIR}/tests OUTPUT_VARIABLE folder)
  string(REGEX REPLACE "/?fuzz$" "" folder "${folder}")
  string(REPLACE "/" "-" folder "${folder}")
  set(${var} fuzz-replay-${folder} PARENT_SCOPE)
endfunction()

# The replay program's main: its targets by name (tests/support/FuzzReplay.h).
function(pellumo_write_fuzz_table target table)
  get_target_property(names ${target} PELLUMO_FUZZ_TARGETS)
  set(declarations "")
  set(entries "")
  foreach(name IN LISTS names)
    string(APPEND declarations "extern \"C\" int pellumo_fuzz_${name}(const uint8_t* data, size_t size);\n")
    string(APPEND entries "      {\"${name}\", pellumo_fuzz_${name}},\n")
  endforeach()
  file(CONFIGURE OUTPUT ${table} CONTENT "// Written by the build (pellumo_fuzzer): the fuzz targets of ${target}.
#include \"FuzzReplay.h\"

${declarations}
int main(int argc, char** argv) {
  static const plm::fuzz::ReplayTarget targets[] = {
${entries}  };
  return plm::fuzz::replayMain(targets, argc, argv);
}
" @ONLY)
endfunction()
