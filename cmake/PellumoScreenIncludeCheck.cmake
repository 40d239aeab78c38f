# The rule of what the UI includes: a screen (src/ui/screens), the application shell
# (src/ui/shell), the kit and the view layer reach the configuration, the entries, the
# inspection engine and the routing only through the state hub, so none of their files
# includes a header of config/, entries/, interception/ or routing/, except the value
# types listed here. And the shell stands on the others: none of them includes a header
# of ui/shell/.
# A screen takes the hub's stores by constructor and the stores announce their own
# edits: no file of src/ui/screens posts or follows a notification of the configuration
# or the hub (PLMConfigurationManagerNotification..., PLMDashboardManagerNotification...,
# reloadAndPost) instead of a store's signal, reaches for the shared hub or
# another singleton manager (sharedManager()) or includes the hub's facade
# (hub/PLMDashboardManager.h).
# A screen of one family never includes a screen of another (ui/screens/<family>/
# ...ViewController.h): it opens it through a destination, names its kinds by the enums
# of PLMDestination.h and asks the table of screens what stands beneath it; bases that
# several families build on stand in ui/screens itself.
# No screen casts a view to a header or footer class (dynamic_cast,
# dynamic_pointer_cast): a section's header takes a typed configure
# (`[](PLMTableViewHeaderView& header) {...}`, PLMListConfigure) and the list sheet
# finds a shown header by its section's id (headerWithId<View>).
# No screen works out where its sections or rows stand: it neither inserts, deletes nor
# reloads sections or rows of the table by index nor makes an index path itself; it
# hands the list sheet its new sections (update, reloadRowsWhere) and finds a row by its
# id (rowWithId), never by its text: it does not read back the sections the sheet shows
# or compare a shown label's or a resolved text.
# The state hub (src/hub) stands on those layers, so its includes are free; its clause is
# that only the hub's wiring (hub/PLMDashboardManager.cpp) names the configuration
# manager's singleton, which it hands every store, and that no store posts a
# notification of the configuration or the hub beside its typed signals.
# Run by the build (cmake -P) with SOURCE_ROOT (src/), FOLDER and STAMP; a breach stops
# the build with each file and the header it includes.

cmake_minimum_required(VERSION 3.25)

set(layers config entries interception routing)

# Value types the hub hands out as they are, which a screen may name (none today).
set(allowed)

set(notification_pattern "PLMConfigurationManagerNotification|PLMDashboardManagerNotification|reloadAndPost")
set(hub_pattern "sharedManager[ \t]*\\(")
# A cast of a view to a header or footer class.
set(header_cast_pattern "dynamic_(pointer_)?cast[ \t]*<[^>]*(Header|Footer)[A-Za-z]*View")
# A section or row placed by its index.
set(index_pattern "(insert|delete|reload)(Sections?|Rows?|RowsAtIndexPaths|Data)[ \t]*\\(|PLMIndexPath[ \t]*\\{")
# A section or row found by what it shows.
set(text_lookup_pattern "shownSections[ \t]*\\(|Label\\(\\)->text\\(\\)[ \t]*[!=]=|\\.resolved\\(\\)[ \t]*[!=]=")
# The hub's own clause.
set(hub_wiring "hub/PLMDashboardManager.cpp")
set(configuration_singleton_pattern "PLMConfigurationManager::sharedManager[ \t]*\\(")
set(hub_post_pattern "post[ \t]*\\([^)]*PLMConfigurationManagerNotification|PLMDashboardManagerNotification|reloadAndPost")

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
set(notification_breaches "")
set(hub_breaches "")
set(singleton_breaches "")
set(store_post_breaches "")
set(family_breaches "")
set(header_cast_breaches "")
set(index_breaches "")
set(text_lookup_breaches "")
foreach(file IN LISTS files)
  file(RELATIVE_PATH name ${SOURCE_ROOT} ${file})
  if(folder_name STREQUAL "hub")
    file(STRINGS ${file} code_lines REGEX "(${configuration_singleton_pattern}|${hub_post_pattern})")
    foreach(line IN LISTS code_lines)
      string(REGEX REPLACE "//.*$" "" code "${line}")
      string(STRIP "${code}" code)
      if(code MATCHES "${configuration_singleton_pattern}" AND NOT "${name}" STREQUAL "${hub_wiring}")
        string(APPEND singleton_breaches "\n  src/${name}: ${code}")
      elseif(code MATCHES "${hub_post_pattern}")
        string(APPEND store_post_breaches "\n  src/${name}: ${code}")
      endif()
    endforeach()
    continue()
  endif()
  if(folder_name STREQUAL "ui/screens")
    # Comments may name what the code may not.
    file(STRINGS ${file} code_lines
      REGEX "(${notification_pattern}|${hub_pattern}|PLMDashboardManager\\.h|${header_cast_pattern}|${index_pattern}|${text_lookup_pattern})")
    foreach(line IN LISTS code_lines)
      string(REGEX REPLACE "//.*$" "" code "${line}")
      string(STRIP "${code}" code)
      if(code MATCHES "${notification_pattern}")
        string(APPEND notification_breaches "\n  src/${name}: ${code}")
      elseif(code MATCHES "${hub_pattern}" OR code MATCHES "hub/PLMDashboardManager\\.h")
        string(APPEND hub_breaches "\n  src/${name}: ${code}")
      endif()
      if(code MATCHES "${header_cast_pattern}")
        string(APPEND header_cast_breaches "\n  src/${name}: ${code}")
      endif()
      if(code MATCHES "${index_pattern}")
        string(APPEND index_breaches "\n  src/${name}: ${code}")
      endif()
      if(code MATCHES "${text_lookup_pattern}")
        string(APPEND text_lookup_breaches "\n  src/${name}: ${code}")
      endif()
    endforeach()
  endif()
  if(name MATCHES "^ui/screens/([^/]+)/")
    set(family "${CMAKE_MATCH_1}")
    file(STRINGS ${file} screen_lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"ui/screens/[^/\"]+/[^\"]*ViewController\\.h\"")
    foreach(line IN LISTS screen_lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
      if(NOT header MATCHES "^ui/screens/${family}/")
        string(APPEND family_breaches "\n  src/${name}: #include \"${header}\"")
      endif()
    endforeach()
  endif()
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

if(breaches OR shell_breaches OR notification_breaches OR hub_breaches OR singleton_breaches OR store_post_breaches
   OR family_breaches OR header_cast_breaches OR index_breaches
   OR text_lookup_breaches)
  file(REMOVE ${STAMP})
  set(text "")
  if(singleton_breaches)
    string(APPEND text "Only the hub's wiring (src/${hub_wiring}) names the configuration manager's singleton; "
      "a store takes the configuration it reads and edits by constructor:${singleton_breaches}\n"
      "Give the store a PLMConfigurationAccess (or the manager) and hand it over in src/${hub_wiring}.\n")
  endif()
  if(store_post_breaches)
    string(APPEND text "A store announces by its typed signals alone; these post a notification of the "
      "configuration or the hub:${store_post_breaches}\n"
      "Tell the hub a saved edit with PLMConfigurationAccess::announce and emit the store's signal.\n")
  endif()
  if(notification_breaches)
    string(APPEND text "A store announces its own edits; no screen posts or follows a notification of the "
      "configuration or the hub:"
      "${notification_breaches}\n"
      "Edit through the store the screen was given and follow its signals (src/hub/README.md).\n")
  endif()
  if(hub_breaches)
    string(APPEND text "These screens take the stores they use by constructor, from the table of screens; "
      "they neither reach for a shared manager nor include the hub's facade:${hub_breaches}\n"
      "Add the store to the screen's constructor and hand it over in src/ui/shell/PLMApplicationScreens.cpp.\n")
  endif()
  if(family_breaches)
    string(APPEND text "A screen never includes a screen of another family:${family_breaches}\n"
      "Open it through its destination, name its kind by the enums of src/ui/screens/PLMDestination.h, ask "
      "PLMScreenTable::stands what lies beneath, or move a shared base into src/ui/screens.\n")
  endif()
  if(header_cast_breaches)
    string(APPEND text "No screen casts a view to a header or footer class:${header_cast_breaches}\n"
      "Give the section's header a typed configure ([](PLMTableViewHeaderView& header) {...}), or find the "
      "shown header with headerWithId<View>(section id).\n")
  endif()
  if(index_breaches)
    string(APPEND text "No screen places a section or a row by its index:${index_breaches}\n"
      "Give the sections and rows ids and hand the list sheet its new sections (update, reloadRowsWhere); "
      "find a row by its id (rowWithId).\n")
  endif()
  if(text_lookup_breaches)
    string(APPEND text "No screen finds a section or a row by the text it shows:${text_lookup_breaches}\n"
      "Find it by its id (sectionWithId, rowWithId, headerWithId) or keep what the rows stand for in the "
      "screen's own state.\n")
  endif()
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
