# The install road's download wait with the real engine against the install
# tests' mirrors (their fixture and lock), the manifest made by the test for
# the mirrors each case steers, and a short silence bound.
orvane_local_package_rule()
orvane_add_gtest(setup_road_wait_tests
  SOURCES road_wait_test.cpp ${CMAKE_SOURCE_DIR}/tests/downloader/MirrorFixture.cpp
          ${CMAKE_SOURCE_DIR}/tests/downloader/CurlEnvironment.cpp
  LIBS setup_app orvane::curl LOCK install_mirrors TIMEOUT 300)
target_include_directories(setup_road_wait_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/downloader)
target_compile_definitions(setup_road_wait_tests PRIVATE MIRROR_DIR="${ORVANE_LOCAL_MIRROR_DIR}"
  MIRROR_NET="${ORVANE_MIRROR_NET}" ENGINE_TEST_LOG_NAME="setup-road-wait-tests.log")
add_dependencies(setup_road_wait_tests orvane_local_package)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/setup_road_wait_tests_mirrors.cmake)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/setup_road_wait_tests_mirrors.cmake
  "if(setup_road_wait_tests_TESTS)\n"
  "  set_tests_properties(\${setup_road_wait_tests_TESTS} PROPERTIES FIXTURES_REQUIRED install_mirrors)\n"
  "endif()\n")
