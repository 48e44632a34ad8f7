# The release build carries what Debian's own packages carry: the compiler and
# linker flags dpkg-buildflags gives with every hardening feature on (fortified
# C library calls, stack protector, format checks, read-only relocations,
# immediate binding; position-independent code is the compiler's default).
# The build type's own optimisation and debug flags stay: those two are
# stripped from what dpkg-buildflags answers.
find_program(VARNHOLT_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)

function(varnholt_hardening_flags kind out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
      "DEB_${kind}_MAINT_STRIP=-g -O2" ${VARNHOLT_DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

varnholt_hardening_flags(CPPFLAGS hardening_cpp)
varnholt_hardening_flags(CFLAGS hardening_c)
varnholt_hardening_flags(CXXFLAGS hardening_cxx)
varnholt_hardening_flags(LDFLAGS hardening_ld)
add_compile_options(${hardening_cpp} "$<$<COMPILE_LANGUAGE:C>:${hardening_c}>"
  "$<$<COMPILE_LANGUAGE:CXX>:${hardening_cxx}>")
add_link_options(${hardening_ld})
