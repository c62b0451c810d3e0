# Locks, worker thread and logging.
rallix_add_test(LockTests SOURCES ${CMAKE_CURRENT_LIST_DIR}/LockTests.cpp LIBRARIES velmoralib)
rallix_add_test(LogTests SOURCES ${CMAKE_CURRENT_LIST_DIR}/LogTests.cpp LIBRARIES velmoralib)
rallix_add_test(ThreadTests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ThreadTests.cpp LIBRARIES velmoralib)
