# Screens talk to the state hub, not past it: before a target of screens compiles, the
# include lines of every header and source of its folder are checked against the rule
# in PellumoScreenIncludeCheck.cmake (run again whenever one of them changes).
set(PELLUMO_SCREEN_INCLUDE_CHECK ${CMAKE_CURRENT_LIST_DIR}/PellumoScreenIncludeCheck.cmake)

# pellumo_screen_include_rule(<library> <folder>)
function(pellumo_screen_include_rule library folder)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${folder}/*.h ${folder}/*.cpp)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${library}_includes.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_ROOT=${CMAKE_SOURCE_DIR}/src -DFOLDER=${folder} -DSTAMP=${stamp}
      -P ${PELLUMO_SCREEN_INCLUDE_CHECK}
    DEPENDS ${files} ${PELLUMO_SCREEN_INCLUDE_CHECK}
    COMMENT "Checking what the screens of ${folder} include")
  add_custom_target(${library}_includes DEPENDS ${stamp})
  add_dependencies(pellumo_${library} ${library}_includes)
endfunction()
