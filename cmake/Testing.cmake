# orvane_add_test(NAME SOURCES ... [LIBS ...]): a test binary against the
# shared library as built, with the sandbox's main(); one CTest test per
# binary, since the sandbox belongs to the process.
function(orvane_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE orvanecollector orvane_test_main GTest::gtest
    orvane_warnings ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    ORVANE_JSON_CORPUS_DIR="${ORVANE_JSON_CORPUS_DIR}")
  add_test(NAME ${name} COMMAND ${name})
endfunction()
