# The rule of what screens include: a screen (src/ui/screens) and the application
# shell (src/ui/shell) reach the configuration, the entries, the inspection engine and
# the routing only through the state hub, so none of their files includes a header of
# config/, entries/, interception/ or routing/, except the value types listed here.
# Run by the build (cmake -P) with SOURCE_ROOT (src/), FOLDER and STAMP; a breach stops
# the build with each file and the header it includes.

cmake_minimum_required(VERSION 3.25)

set(layers config entries interception routing)

# Value types the hub hands out as they are, which a screen may name (none today).
set(allowed)

list(JOIN layers "|" layer_pattern)
file(GLOB_RECURSE files ${FOLDER}/*.h ${FOLDER}/*.cpp)
list(SORT files)
set(breaches "")
foreach(file IN LISTS files)
  file(RELATIVE_PATH name ${SOURCE_ROOT} ${file})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](${layer_pattern})/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" header "${line}")
    if(NOT header IN_LIST allowed)
      string(APPEND breaches "\n  src/${name}: #include \"${header}\"")
    endif()
  endforeach()
endforeach()

if(breaches)
  file(REMOVE ${STAMP})
  message(FATAL_ERROR "Screens talk to the state hub, not past it; these include a header of "
    "config/, entries/, interception/ or routing/ that cmake/PellumoScreenIncludeCheck.cmake does not list "
    "as a value type:${breaches}\n"
    "Take what the screen needs from the hub (src/ui/screens/README.md).")
endif()
file(TOUCH ${STAMP})
