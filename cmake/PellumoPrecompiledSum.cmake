# The fingerprint ccache hashes for a precompiled header in place of the header file
# itself (pch_external_checksum, scripts/build.sh): the content of every file the
# compiler read to make it, named by its path under the checkout. The header file
# holds the checkout's own paths, so the objects that use it would share no cache
# entry with another checkout's; the fingerprint is the same in every checkout.
# Run by cmake/pellumo-compile-pch (cmake -P, in the build folder) with PCH (the header
# file), DEPS (the compiler's list of what it read), ROOT (the checkout) and SUM (the
# file to write).
cmake_minimum_required(VERSION 3.25)

file(READ ${DEPS} deps)
# A make rule: the target, a colon, then paths parted by blanks and escaped newlines.
string(REGEX REPLACE "\\\\\n" " " deps "${deps}")
string(REGEX REPLACE "^[^:]*:[ \t]" "" deps "${deps}")
string(REGEX REPLACE "[ \t\n]+" ";" deps "${deps}")
set(lines "")
foreach(dep IN LISTS deps)
  if(dep STREQUAL "")
    continue()
  endif()
  cmake_path(ABSOLUTE_PATH dep NORMALIZE OUTPUT_VARIABLE path)
  file(SHA256 ${path} digest)
  cmake_path(IS_PREFIX ROOT ${path} NORMALIZE inside)
  if(inside)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${ROOT})
  endif()
  string(APPEND lines "${digest} ${path}\n")
endforeach()
string(SHA256 sum "${lines}")
file(WRITE ${SUM} "${sum}\n")
