# The release is named by the top entry of the package's changelog, and by
# nothing else: its version becomes the project's version (the program's, the
# packages' and the metadata's) and its date the metadata's release date, so
# a new version cannot ship without its changelog entry. Included before
# project(), which takes the version; sets VARNHOLT_RELEASE_VERSION,
# VARNHOLT_RELEASE_DATE (YYYY-MM-DD) and VARNHOLT_CHANGELOG.
set(VARNHOLT_CHANGELOG ${CMAKE_CURRENT_LIST_DIR}/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VARNHOLT_CHANGELOG})

find_program(VARNHOLT_DPKG_PARSECHANGELOG dpkg-parsechangelog REQUIRED)

# One field of the top entry. dpkg-parsechangelog only warns about a malformed
# entry; here that stops the configuration, before a package carries it.
function(varnholt_changelog_field field out)
  execute_process(COMMAND ${VARNHOLT_DPKG_PARSECHANGELOG} -l ${VARNHOLT_CHANGELOG} -S ${field}
    OUTPUT_VARIABLE value ERROR_VARIABLE complaints OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT complaints STREQUAL "")
    message(FATAL_ERROR "${VARNHOLT_CHANGELOG}: ${complaints}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

varnholt_changelog_field(Version VARNHOLT_RELEASE_VERSION)
# project() takes major.minor.patch, and so do the Windows version resources.
if(NOT VARNHOLT_RELEASE_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "${VARNHOLT_CHANGELOG}: the top entry's version \"${VARNHOLT_RELEASE_VERSION}\""
    " is not major.minor.patch")
endif()

varnholt_changelog_field(Timestamp release_timestamp)
execute_process(COMMAND date -u -d @${release_timestamp} +%F
  OUTPUT_VARIABLE VARNHOLT_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
