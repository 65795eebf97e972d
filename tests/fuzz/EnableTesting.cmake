# Included by project() in the fuzz preset (CMAKE_PROJECT_INCLUDE). That preset builds no
# unit tests (BUILD_TESTING OFF), yet CTest has to see the short fuzz runs that
# tests/fuzz/CMakeLists.txt registers, and add_test only takes effect below a directory
# that enabled testing: the top level, which is where this file runs.
enable_testing()
