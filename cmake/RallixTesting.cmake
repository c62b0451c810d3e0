# Test helpers. Cross-built tests run under Wine through CMAKE_CROSSCOMPILING_EMULATOR;
# each GoogleTest case becomes its own CTest test, listed when CTest starts.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory("${RALLIX_GOOGLETEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
include(GoogleTest)

# A list-valued property does not survive gtest_discover_tests (its values are split
# apart), so each discovered test carries one value.
function(rallix_require_single_value test property values)
    list(LENGTH values count)
    if(count GREATER 1)
        message(FATAL_ERROR "${test}: one ${property} per test executable (got ${values})")
    endif()
endfunction()

# rallix_add_recovery_archives(TEST FIXTURE FOLDER USER_PASSWORD DEFINITIONS_VAR [UNLOCK_KEYS])
# The CTest test TEST, the FIXTURES_SETUP of FIXTURE, packs the configuration archives of a
# recovery scene into FOLDER with the host's 7zz when the tests start (the Windows test
# programs cannot run it); their configuration accepts USER_PASSWORD, and with UNLOCK_KEYS
# (the unlock vectors' unlock-keys.tsv, whose fixture TEST then needs) holds their FleetKey
# as UnlockKey. DEFINITIONS_VAR receives what a test of that scene compiles with: the
# archives' folder and the real archiver, as Wine names them (the Unix root is drive Z:), and
# the user password.
function(rallix_add_recovery_archives test fixture folder user_password definitions_var)
    add_test(NAME ${test}
             COMMAND /bin/sh "${CMAKE_SOURCE_DIR}/tests/support/make-recovery-archives.sh"
                     "${RALLIX_7ZZ}" "${folder}" "${ArchivePassword}" "${PasswdSalt}" "${user_password}" ${ARGN})
    set_tests_properties(${test} PROPERTIES FIXTURES_SETUP ${fixture})
    set(${definitions_var}
        RALLIX_TEST_ARCHIVES="Z:${folder}/"
        RALLIX_TEST_ARCHIVER="Z:${RALLIX_ARCHIVER_EXE}"
        RALLIX_TEST_USER_PASSWORD="${user_password}"
        PARENT_SCOPE)
endfunction()

# rallix_add_test(NAME SOURCES src... [LIBRARIES lib...] [RESOURCE_LOCK name]
#                 [DEFINITIONS def...] [FIXTURES_REQUIRED fixture] [TIMEOUT seconds] [SERIAL])
# RESOURCE_LOCK names machine-wide state in the Wine prefix that the tests touch, so
# CTest never runs two such tests at once: agent_state is the agent's configuration
# folder, its registry key and its archive folder, one piece of state because restoring
# reads the key and the archive and writes the configuration; config_ini is
# c:\config.ini. Discovered tests carry one lock each. FIXTURES_REQUIRED names the one
# CTest fixture (a FIXTURES_SETUP test) that must have run first.
function(rallix_add_test name)
    cmake_parse_arguments(T "SERIAL" "TIMEOUT" "SOURCES;LIBRARIES;RESOURCE_LOCK;DEFINITIONS;FIXTURES_REQUIRED" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBRARIES} GTest::gtest_main)
    target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}")
    if(T_DEFINITIONS)
        target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set(props TIMEOUT ${T_TIMEOUT})
    if(T_RESOURCE_LOCK)
        rallix_require_single_value(${name} RESOURCE_LOCK "${T_RESOURCE_LOCK}")
        list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
    endif()
    if(T_FIXTURES_REQUIRED)
        rallix_require_single_value(${name} FIXTURES_REQUIRED "${T_FIXTURES_REQUIRED}")
        list(APPEND props FIXTURES_REQUIRED ${T_FIXTURES_REQUIRED})
    endif()
    if(T_SERIAL)
        list(APPEND props RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${name}
        TEST_PREFIX "${name}."
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 120
        PROPERTIES ${props})
endfunction()
