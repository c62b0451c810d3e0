# The fuzz build (RALLIX_FUZZ, native clang): libFuzzer coverage in everything it compiles,
# jsoncpp from its sources, and rallix_add_fuzzer for the targets and their campaign manifest.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "RALLIX_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++ (cmake --preset fuzz)")
endif()

# The core and jsoncpp carry the coverage counters; only the targets link the driver.
add_compile_options(-fsanitize=fuzzer-no-link)

# jsoncpp is compiled from the Debian sources that the DLL's copy is cross-built from (make
# deps fetches them), so the fuzzer sees coverage inside the parser and ASan checks its memory;
# the system's library would be a blind spot to both.
set(RALLIX_JSONCPP_SOURCE_DIR "" CACHE PATH "jsoncpp sources for the fuzz build (default: those make deps fetched)")
if(NOT RALLIX_JSONCPP_SOURCE_DIR)
    file(GLOB jsoncpp_found LIST_DIRECTORIES true "${CMAKE_SOURCE_DIR}/build/deps/src/libjsoncpp-*")
    list(FILTER jsoncpp_found INCLUDE REGEX "libjsoncpp-[0-9.]+$")
    list(SORT jsoncpp_found)
    list(POP_BACK jsoncpp_found RALLIX_JSONCPP_SOURCE_DIR)
endif()
set(jsoncpp_lib "${RALLIX_JSONCPP_SOURCE_DIR}/src/lib_json")
if(NOT EXISTS "${jsoncpp_lib}/json_reader.cpp")
    message(FATAL_ERROR "jsoncpp sources not found: run `make deps` or set RALLIX_JSONCPP_SOURCE_DIR")
endif()
add_library(rallix_fuzz_jsoncpp STATIC "${jsoncpp_lib}/json_reader.cpp" "${jsoncpp_lib}/json_value.cpp"
            "${jsoncpp_lib}/json_writer.cpp")
target_include_directories(rallix_fuzz_jsoncpp SYSTEM PUBLIC "${RALLIX_JSONCPP_SOURCE_DIR}/include")
target_compile_options(rallix_fuzz_jsoncpp PRIVATE -w)
set(RALLIX_JSONCPP rallix_fuzz_jsoncpp)

set(RALLIX_FUZZ_TEST_RUNS 10000 CACHE STRING "Executions of each fuzz target in the test run")
set(RALLIX_FUZZ_MANIFEST "${CMAKE_BINARY_DIR}/fuzzers.list")

# rallix_add_fuzzer(NAME SOURCES src... [LIBRARIES lib...] INPUTS dir... [OPTIONS -flag=value...])
# Adds the target, its line in the manifest that scripts/fuzz.sh reads (name, program, input
# folders, libFuzzer options of its own), and the CTest test Fuzz.NAME, a short run from a
# fresh corpus that keeps the target building and working.
function(rallix_add_fuzzer name)
    cmake_parse_arguments(F "" "" "SOURCES;LIBRARIES;INPUTS;OPTIONS" ${ARGN})
    if(NOT F_INPUTS)
        message(FATAL_ERROR "rallix_add_fuzzer(${name}): at least one folder of starting inputs is needed")
    endif()
    add_executable(${name} ${F_SOURCES})
    target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${name} PRIVATE ${F_LIBRARIES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    list(JOIN F_INPUTS ":" inputs)
    list(JOIN F_OPTIONS " " options)
    set_property(GLOBAL APPEND_STRING PROPERTY RALLIX_FUZZ_MANIFEST_LINES
                 "${name}\t$<TARGET_FILE:${name}>\t${inputs}\t${options}\n")
    add_test(NAME Fuzz.${name}
             COMMAND "${CMAKE_SOURCE_DIR}/scripts/fuzz.sh" --fresh "${RALLIX_FUZZ_MANIFEST}" ${RALLIX_FUZZ_TEST_RUNS}
                     "${CMAKE_BINARY_DIR}/test-runs" ${name})
    set_tests_properties(Fuzz.${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()

# Called once every target is added.
function(rallix_write_fuzz_manifest)
    get_property(lines GLOBAL PROPERTY RALLIX_FUZZ_MANIFEST_LINES)
    file(GENERATE OUTPUT "${RALLIX_FUZZ_MANIFEST}" CONTENT "${lines}")
endfunction()
