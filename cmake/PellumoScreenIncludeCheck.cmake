# The rule of what the UI includes: a screen (src/ui/screens), the application shell
# (src/ui/shell), the kit and the view layer reach the configuration, the entries, the
# inspection engine and the routing only through the state hub, so none of their files
# includes a header of config/, entries/, interception/ or routing/, except the value
# types listed here. And the shell stands on the others: none of them includes a header
# of ui/shell/.
# Run by the build (cmake -P) with SOURCE_ROOT (src/), FOLDER and STAMP; a breach stops
# the build with each file and the header it includes.

cmake_minimum_required(VERSION 3.25)

set(layers config entries interception routing)

# Value types the hub hands out as they are, which a screen may name (none today).
set(allowed)

file(RELATIVE_PATH folder_name ${SOURCE_ROOT} ${FOLDER})
set(below_shell ON)
if(folder_name STREQUAL "ui/shell")
  set(below_shell OFF)
endif()

list(JOIN layers "|" layer_pattern)
file(GLOB_RECURSE files ${FOLDER}/*.h ${FOLDER}/*.cpp)
list(SORT files)
set(breaches "")
set(shell_breaches "")
foreach(file IN LISTS files)
  file(RELATIVE_PATH name ${SOURCE_ROOT} ${file})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](${layer_pattern}|ui/shell)/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" header "${line}")
    if(header MATCHES "^ui/shell/")
      if(below_shell)
        string(APPEND shell_breaches "\n  src/${name}: #include \"${header}\"")
      endif()
    elseif(NOT header IN_LIST allowed)
      string(APPEND breaches "\n  src/${name}: #include \"${header}\"")
    endif()
  endforeach()
endforeach()

if(breaches OR shell_breaches)
  file(REMOVE ${STAMP})
  set(text "")
  if(breaches)
    string(APPEND text "Screens talk to the state hub, not past it; these include a header of "
      "config/, entries/, interception/ or routing/ that cmake/PellumoScreenIncludeCheck.cmake does not list "
      "as a value type:${breaches}\n"
      "Take what the screen needs from the hub (src/ui/screens/README.md).\n")
  endif()
  if(shell_breaches)
    string(APPEND text "The shell (src/ui/shell) stands on the screens, the kit and the view layer, never "
      "below them; these include a header of ui/shell/:${shell_breaches}\n"
      "Move what they need down into the screens or the kit (src/ui/screens/README.md).")
  endif()
  message(FATAL_ERROR "${text}")
endif()
file(TOUCH ${STAMP})
