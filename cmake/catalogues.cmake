# The catalogues of a users' command (English is in its source): each
# po/LANGUAGE.po beside the calling CMakeLists.txt, built by msgfmt into a
# locale/ folder beside the program, where the program looks first, so that
# the build tree speaks every language without being installed. The target
# builds before the program does.
#
#   command_catalogues(TARGET LANGUAGE...)
#
# Sets <TARGET>_CATALOGUES to the .mo files, in the order of the languages.
function(command_catalogues target)
  find_program(MSGFMT msgfmt REQUIRED)
  set(catalogues)
  foreach(language ${ARGN})
    set(folder ${CMAKE_CURRENT_BINARY_DIR}/locale/${language}/LC_MESSAGES)
    add_custom_command(
      OUTPUT ${folder}/${target}.mo
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${MSGFMT} --check -o ${folder}/${target}.mo ${CMAKE_CURRENT_SOURCE_DIR}/po/${language}.po
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/po/${language}.po
      COMMENT "Building the ${language} catalogue of ${target}")
    list(APPEND catalogues ${folder}/${target}.mo)
  endforeach()
  add_custom_target(${target}-catalogues ALL DEPENDS ${catalogues})
  add_dependencies(${target} ${target}-catalogues)
  set(${target}_CATALOGUES ${catalogues} PARENT_SCOPE)
endfunction()
