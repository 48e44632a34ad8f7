# SQLite and Brotli for the Windows build: Debian ships no mingw-w64 build of
# either, so their Debian source packages (the releases the build machine's
# development packages come from) are fetched at configure time into
# <build>/debian-sources and compiled here as static libraries. Nothing of
# them is in the repository. Gives:
#   varnholt::sqlite3         SQLite, with the options the cache needs (README)
#   varnholt::brotli_decoder  Brotli's decoder, for the embedded content
# The encoder only runs on the build machine (the content-pack tool), so the
# Windows build has none.
find_program(DEBIAN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(debian_sources ${CMAKE_BINARY_DIR}/debian-sources)
execute_process(
  COMMAND ${DEBIAN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/fetch_debian_sources.py ${debian_sources}
  RESULT_VARIABLE fetch_result
)
if(NOT fetch_result EQUAL 0)
  message(FATAL_ERROR "Preparing the Debian sources of SQLite and Brotli failed (see above and ${debian_sources}/fetch.log)")
endif()
include(${debian_sources}/sources.cmake)
message(STATUS "SQLite ${VARNHOLT_SQLITE3_VERSION} and Brotli ${VARNHOLT_BROTLI_VERSION} from Debian's sources")

add_library(varnholt_sqlite3 STATIC ${VARNHOLT_SQLITE3_AMALGAMATION}/sqlite3.c)
target_include_directories(varnholt_sqlite3 SYSTEM PUBLIC ${VARNHOLT_SQLITE3_AMALGAMATION})
target_compile_definitions(varnholt_sqlite3 PRIVATE
  # Connections are used from several threads, each by one at a time.
  SQLITE_THREADSAFE=1
  # No code from outside the program: neither extensions nor a full-text
  # tokenizer interface (FTS3/4/5 stay out, as they are by default).
  SQLITE_OMIT_LOAD_EXTENSION
  # Freed pages are overwritten by every connection, the file-checking one
  # included, as the cache's connections ask for by pragma.
  SQLITE_SECURE_DELETE
)
add_library(varnholt::sqlite3 ALIAS varnholt_sqlite3)

file(GLOB brotli_decoder_sources ${VARNHOLT_BROTLI_SOURCE}/c/common/*.c ${VARNHOLT_BROTLI_SOURCE}/c/dec/*.c)
add_library(varnholt_brotli_decoder STATIC ${brotli_decoder_sources})
target_include_directories(varnholt_brotli_decoder SYSTEM PUBLIC ${VARNHOLT_BROTLI_SOURCE}/c/include)
# What Brotli's own build finds for this target: the C library has log2.
target_compile_definitions(varnholt_brotli_decoder PRIVATE BROTLI_HAVE_LOG2=1)
add_library(varnholt::brotli_decoder ALIAS varnholt_brotli_decoder)
