# Locks, worker thread and logging.
rallix_add_test(LockTests SOURCES ${CMAKE_CURRENT_LIST_DIR}/LockTests.cpp LIBRARIES velmoralib)
rallix_add_test(LogTests SOURCES ${CMAKE_CURRENT_LIST_DIR}/LogTests.cpp LIBRARIES velmoralib)
rallix_add_test(ThreadTests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ThreadTests.cpp LIBRARIES velmoralib)
# c:\config.ini, and <system>\config where the agent's archive folder lives too.
rallix_add_test(LogConfigTests SOURCES ${CMAKE_CURRENT_LIST_DIR}/LogConfigTests.cpp LIBRARIES velmoralib
                RESOURCE_LOCK config_ini agent_registry)
