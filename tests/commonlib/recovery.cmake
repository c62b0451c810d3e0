# Folders, child processes, events and configuration recovery.

# The archives are packed with the host's 7zz when the tests start; under Wine the
# Unix root is drive Z:.
set(recovery_archives "${CMAKE_CURRENT_BINARY_DIR}/recovery-archives")
set(recovery_user_password "restored-secret")
add_test(NAME RecoveryArchives.Pack
         COMMAND /bin/sh "${CMAKE_SOURCE_DIR}/tests/support/make-recovery-archives.sh"
                 "${RALLIX_7ZZ}" "${recovery_archives}" "${ArchivePassword}" "${PasswdSalt}"
                 "${recovery_user_password}")
set_tests_properties(RecoveryArchives.Pack PROPERTIES FIXTURES_SETUP recovery_archives)

if(NOT EXISTS "${RALLIX_ARCHIVER_EXE}")
    message(WARNING "RALLIX_ARCHIVER_EXE (7za.exe of 7zip-bin) is not set or missing: the recovery tests will fail")
endif()
set(recovery_definitions
    RALLIX_ARCHIVE_PASSWORD="${ArchivePassword}"
    RALLIX_TEST_ARCHIVES="Z:${recovery_archives}/"
    RALLIX_TEST_ARCHIVER="Z:${RALLIX_ARCHIVER_EXE}"
    RALLIX_TEST_USER_PASSWORD="${recovery_user_password}")
# The soak program restores configurations too.
set(recovery_definitions ${recovery_definitions} PARENT_SCOPE)

rallix_add_test(FolderTests SOURCES ${CMAKE_CURRENT_LIST_DIR}/FolderTests.cpp LIBRARIES velmoralib rallix_test_support
                RESOURCE_LOCK agent_registry)

rallix_add_test(RunnerTests SOURCES ${CMAKE_CURRENT_LIST_DIR}/RunnerTests.cpp LIBRARIES velmoralib rallix_test_support
                FIXTURES_REQUIRED recovery_archives
                DEFINITIONS ${recovery_definitions})
add_dependencies(RunnerTests rallix-test-child)

rallix_add_test(EventTests SOURCES ${CMAKE_CURRENT_LIST_DIR}/EventTests.cpp LIBRARIES velmoralib rallix_test_support)

rallix_add_test(RecoveryTests SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecoveryTests.cpp LIBRARIES velmoralib rallix_test_support
                RESOURCE_LOCK agent_config agent_registry
                FIXTURES_REQUIRED recovery_archives
                DEFINITIONS ${recovery_definitions})
add_dependencies(RecoveryTests rallix-test-child)

rallix_add_test(RecoveryExportTests SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecoveryExportTests.cpp
                LIBRARIES rallix_test_support shell32 shlwapi advapi32
                RESOURCE_LOCK agent_config agent_registry
                FIXTURES_REQUIRED recovery_archives
                DEFINITIONS ${recovery_definitions})
add_dependencies(RecoveryExportTests rallix rallix-test-child)
