# Run at build time (cmake -P): fills build_values.cpp from its template with
# the version, the commit and the build day. configure_file leaves the output
# untouched when nothing changed, so nothing rebuilds needlessly.
# In: SOURCE_DIR, TEMPLATE, OUTPUT, VERSION.
set(TARNSIGHT_VERSION "${VERSION}")
set(TARNSIGHT_COMMIT "0000000000")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse HEAD
                  OUTPUT_VARIABLE head RESULT_VARIABLE rc ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0 AND head MATCHES "^[0-9a-fA-F]+$")
    string(SUBSTRING "${head}" 0 10 head)
    string(TOLOWER "${head}" TARNSIGHT_COMMIT)
  endif()
endif()
# string(TIMESTAMP) honours SOURCE_DATE_EPOCH.
string(TIMESTAMP TARNSIGHT_BUILD_DATE "%Y-%m-%d" UTC)
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
