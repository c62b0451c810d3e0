# Locks, worker thread and logging.
rallix_add_test(LockTests SOURCES ${CMAKE_CURRENT_LIST_DIR}/LockTests.cpp LIBRARIES velmoralib rallix_test_support)
rallix_add_test(LogTests SOURCES ${CMAKE_CURRENT_LIST_DIR}/LogTests.cpp LIBRARIES velmoralib rallix_test_support)
rallix_add_test(ThreadTests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ThreadTests.cpp LIBRARIES velmoralib rallix_test_support)
rallix_add_test(LogConfigTests SOURCES ${CMAKE_CURRENT_LIST_DIR}/LogConfigTests.cpp LIBRARIES velmoralib rallix_test_support
                RESOURCE_LOCK config_ini)
# The default log folder lies below <system>\config, beside the agent's archive folder.
rallix_add_test(LogFolderTests SOURCES ${CMAKE_CURRENT_LIST_DIR}/LogFolderTests.cpp LIBRARIES velmoralib rallix_test_support
                RESOURCE_LOCK agent_registry)
rallix_add_test(UniqueHandleTests SOURCES ${CMAKE_CURRENT_LIST_DIR}/UniqueHandleTests.cpp LIBRARIES advapi32)
