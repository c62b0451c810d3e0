# Locks, worker thread and logging.
rallix_add_test(LockTests SOURCES ${CMAKE_CURRENT_LIST_DIR}/LockTests.cpp LIBRARIES velmoralib)
