# The OVMF scenarios, registered with the host build's tests: they boot the firmware preset's
# images in QEMU. run-ovmf answers 77 when QEMU or OVMF is not installed, and CTest shows the test
# as skipped with the script's reason; every other failure fails the test.
#
# tools/ defines the same cache entry; it is added after tests/, so it is defined here as well.
set(KX_FIRMWARE_DIR "${PROJECT_SOURCE_DIR}/build/firmware" CACHE PATH "build tree of the firmware preset")

# Every scenario but the demo's, which its own tests below boot and judge by their timeline.
file(GLOB kx_scenario_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/firmware/scenarios/*.expect)
set(kx_scenarios)
foreach(file IN LISTS kx_scenario_files)
  get_filename_component(name ${file} NAME_WE)
  if(NOT name MATCHES "^recovery_demo")
    list(APPEND kx_scenarios ${name})
  endif()
endforeach()
add_test(NAME ovmf_boot_scenarios
  COMMAND ${PROJECT_SOURCE_DIR}/tests/firmware/run-ovmf ${KX_FIRMWARE_DIR} ${kx_scenarios})
# One boot takes 4 to 8 s under software emulation; the limit leaves room for each scenario's own
# time limit in run-ovmf and for a loaded machine. The manifest scenario signs its recovery folder
# with this build's own recovery-manifest.
set_tests_properties(ovmf_boot_scenarios PROPERTIES
  LABELS firmware
  ENVIRONMENT "KX_RECOVERY_MANIFEST=$<TARGET_FILE:recovery-manifest>"
  TIMEOUT 600
  SKIP_RETURN_CODE 77)

# The boot scenario again, with the firmware-debug preset's images: a step that fails there (the
# request-data fetch the stand-in leaves unanswered) must print its trace line on the serial port.
set(KX_FIRMWARE_DEBUG_DIR "${PROJECT_SOURCE_DIR}/build/firmware-debug" CACHE PATH
    "build tree of the firmware-debug preset")
add_test(NAME ovmf_debug_trace
  COMMAND ${PROJECT_SOURCE_DIR}/tests/firmware/run-ovmf-trace ${KX_FIRMWARE_DEBUG_DIR} boot FetchRecoveryRequestData)
set_tests_properties(ovmf_debug_trace PROPERTIES
  LABELS firmware
  TIMEOUT 300
  SKIP_RETURN_CODE 77)

# scripts/run's recovery demo, every variant, judged by its timeline as scripts/run judges it. Each
# makes its own signing key and folder in the test tree. The boots share the firmware tree's
# volumes with the scenarios above, so they run one after another.
foreach(variant local tampered network)
  add_test(NAME ovmf_recovery_demo_${variant}
    COMMAND ${PROJECT_SOURCE_DIR}/tests/firmware/demo/check-demo ${KX_FIRMWARE_DIR} $<TARGET_FILE:recovery-manifest>
      ${CMAKE_CURRENT_BINARY_DIR}/recovery-demo-${variant} ${variant})
  set_tests_properties(ovmf_recovery_demo_${variant} PROPERTIES
    LABELS firmware
    TIMEOUT 300
    RESOURCE_LOCK ovmf_firmware_tree
    SKIP_RETURN_CODE 77)
endforeach()
set_tests_properties(ovmf_boot_scenarios PROPERTIES RESOURCE_LOCK ovmf_firmware_tree)

# The demo's timeline reader on logs written by the test itself: no QEMU needed.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME demo_timeline_test COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tests/firmware/demo/timeline_test.py)
set_tests_properties(demo_timeline_test PROPERTIES LABELS host)
