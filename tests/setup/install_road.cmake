# The install road against stand-ins (no window, no mirrors), and the
# product's dialog object installing the built package over an earlier
# installation. The shortcuts, the uninstall entry and the stand-in product
# are shared with the other install tests.
orvane_local_package_rule()
orvane_add_gtest(setup_install_road_tests SOURCES install_road_test.cpp
  LIBS setup_app standin_control
  LOCKS standins shortcuts uninstall-entry documents scratch-drive restart-operations TIMEOUT 300)
target_compile_definitions(setup_install_road_tests PRIVATE INSTALL_MIRROR_DIR="${ORVANE_LOCAL_MIRROR_DIR}")
add_dependencies(setup_install_road_tests orvane_local_package file_holder)
# The free-space judgement on a real small volume of its own (a tmpfs the
# script mounts); skipped where the system refuses the mount.
add_test(NAME setup_install_road_small_volume
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run_on_small_volume.sh 16m $<TARGET_FILE:setup_install_road_tests>
          --gtest_filter=InstallRoadTest.ARealSmallVolumeStopsTheRoadUntilSpaceIsFreed:InstallRoadTest.TheInstallPressAsksTheVolumeThatHoldsTheFolder)
set_tests_properties(setup_install_road_small_volume PROPERTIES
  TIMEOUT 300 SKIP_RETURN_CODE 77 SKIP_REGULAR_EXPRESSION "the system refuses to mount"
  RESOURCE_LOCK "setup_install_road_tests;standins;shortcuts;uninstall-entry;documents;scratch-drive"
  PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] 2 tests" FAIL_REGULAR_EXPRESSION "SKIPPED|FAILED")

# The install record and the emptying's plan, on folders of their own.
orvane_add_gtest(setup_install_record_tests SOURCES install_record_test.cpp LIBS setup_app)

# The dialog's boxes and the road's control changes on a real window.
orvane_add_gtest(setup_install_choices_tests SOURCES install_choices_test.cpp
  LIBS setup_app setup_resources skin_resources skin_test_util
  LOCKS display-input uninstall-entry documents TIMEOUT 300)

# The installer itself (its own entry and end of the run) with the road
# tests' manifest and statistics service, for the close tests that run it as
# a process of its own.
add_executable(road_setup WIN32 ${CMAKE_SOURCE_DIR}/setup/WinMain.cpp ${CMAKE_SOURCE_DIR}/setup/ProductConfig.cpp
  $<TARGET_OBJECTS:road_resources>)
target_link_libraries(road_setup PRIVATE setup_app skin_resources)
target_compile_definitions(road_setup PRIVATE
  ORVANE_LOCAL_STATS_URL="${road_stats_base}/api/common_json_post/" ORVANE_LOCAL_WEBSTATS_URL="${road_analytics_base}")
target_link_options(road_setup PRIVATE -municode -mwindows)
set_target_properties(road_setup PROPERTIES OUTPUT_NAME "OrvaneRoadSetup")

# The window closed at a step of the package phases, through the product's
# dialog and the road tests' mirrors and statistics service, in this process
# and in the installer's own.
orvane_add_gtest(setup_road_close_tests
  SOURCES road_close_test.cpp ${CMAKE_SOURCE_DIR}/setup/ProductConfig.cpp
          $<TARGET_OBJECTS:road_resources> $<TARGET_OBJECTS:skin_resources>
  LIBS road_fixture
  LOCKS install_mirrors road_stats standins documents downloads shortcuts uninstall-entry display-input
  TIMEOUT 600)
target_compile_definitions(setup_road_close_tests PRIVATE
  ORVANE_LOCAL_STATS_URL="${road_stats_base}/api/common_json_post/" ORVANE_LOCAL_WEBSTATS_URL="${road_analytics_base}")
add_dependencies(setup_road_close_tests orvane_local_package road_setup)
target_compile_definitions(setup_road_close_tests PRIVATE ROAD_SETUP_EXE="tests/setup/OrvaneRoadSetup.exe")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/setup_road_close_tests_fixtures.cmake)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/setup_road_close_tests_fixtures.cmake
  "if(setup_road_close_tests_TESTS)\n"
  "  set_tests_properties(\${setup_road_close_tests_TESTS} PROPERTIES FIXTURES_REQUIRED \"install_mirrors;road_stats\")\n"
  "endif()\n")
