# The release build compiled by clang is optimised by a profile of what a user's
# programs run (cmake/release-profile.proftext, written by scripts/profile-release.sh):
# the compiler puts each function's blocks in the order they ran, so the lines a
# connection runs lie together and the rest after them, and inlines the calls that ran
# often rather than the ones that did not. Only functions that ran are in the profile;
# every other function compiles as it would without one, and so does a function changed
# since the profile was taken. A profile that is missing or that this compiler cannot
# read leaves the whole build without it: neither fails the build.
set(PELLUMO_PROFILE ${CMAKE_SOURCE_DIR}/cmake/release-profile.proftext CACHE FILEPATH "The profile clang reads")
option(PELLUMO_PROFILE_GENERATE "Instrument the programs to write a profile of their run" OFF)
set(PELLUMO_USES_PROFILE OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT PELLUMO_SANITIZE AND NOT PELLUMO_FUZZ)
  set(release $<CONFIG:RelWithDebInfo,Release>)
  if(PELLUMO_PROFILE_GENERATE)
    # The counters live in the profile file as they run (LLVM_PROFILE_FILE with %c):
    # the engine ends with _exit, which skips the runtime's write at exit.
    add_compile_options($<${release}:-fprofile-instr-generate> "$<${release}:SHELL:-mllvm -runtime-counter-relocation>")
    add_link_options($<${release}:-fprofile-instr-generate>)
  elseif(EXISTS ${PELLUMO_PROFILE})
    string(REGEX MATCH "^[0-9]+" major ${CMAKE_CXX_COMPILER_VERSION})
    find_program(PELLUMO_PROFDATA NAMES llvm-profdata-${major} llvm-profdata)
    # Named by its content, so a new profile compiles everything again.
    file(SHA256 ${PELLUMO_PROFILE} sum)
    set(indexed ${CMAKE_BINARY_DIR}/profile/${sum}.profdata)
    if(PELLUMO_PROFDATA AND NOT EXISTS ${indexed})
      file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/profile)
      execute_process(COMMAND ${PELLUMO_PROFDATA} merge -o ${indexed}.new ${PELLUMO_PROFILE}
        RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
      if(failed)
        file(REMOVE ${indexed}.new)
      else()
        file(RENAME ${indexed}.new ${indexed})
      endif()
    endif()
    if(EXISTS ${indexed})
      set(PELLUMO_USES_PROFILE ON)
      # Named from the build folder, where the compiles run, so every checkout passes the
      # same flag and shares the compiler cache.
      add_compile_options($<${release}:-fprofile-instr-use=profile/${sum}.profdata>
        $<${release}:-Wno-profile-instr-out-of-date>
        $<${release}:-Wno-profile-instr-unprofiled>)
    else()
      message(STATUS "${PELLUMO_PROFILE} could not be read (llvm-profdata-${major}): built without it")
    endif()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PELLUMO_PROFILE})
endif()
