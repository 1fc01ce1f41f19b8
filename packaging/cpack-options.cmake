# Read by cpack for each generator (CPACK_PROJECT_CONFIG_FILE), after `cpack -R VERSION` has had
# its say, so that names and numbers follow the version being packaged.
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "zel-launcher-${CPACK_PACKAGE_VERSION}-win64-setup")
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_PACKAGE_FILE_NAME "zel-launcher-${CPACK_PACKAGE_VERSION}-win64-portable")
endif()
# The installer's own version block takes four numbers.
string(REGEX MATCH "^([0-9]+)(\\.([0-9]+))?(\\.([0-9]+))?" _ "${CPACK_PACKAGE_VERSION}")
set(_parts "${CMAKE_MATCH_1}" "${CMAKE_MATCH_3}" "${CMAKE_MATCH_5}")
set(CPACK_ZEL_VERSION_QUAD "")
foreach(_p IN LISTS _parts)
  if(_p STREQUAL "")
    set(_p 0)
  endif()
  string(APPEND CPACK_ZEL_VERSION_QUAD "${_p}.")
endforeach()
string(APPEND CPACK_ZEL_VERSION_QUAD 0)
