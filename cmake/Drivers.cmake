# Helpers shared by every folder of the tree. Driver code is compiled once per build: on the host
# as static libraries linked into tests, in the firmware build into PE32+ images.

if(EFI_FIRMWARE_BUILD)
  # The firmware-debug preset: failure traces on the serial port. Release images carry none.
  option(KX_DEBUG_TRACE "Write a trace line to the serial port at every failing step" OFF)
  if(KX_DEBUG_TRACE)
    add_compile_definitions(KX_DEBUG_TRACE=1)
  endif()
else()
  option(KX_SANITIZE "Build the host tree with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
  add_compile_definitions(EFI_HOST_BUILD=1)
  add_compile_options(-Wall -Wextra -fno-strict-aliasing)
  if(KX_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()

# kx_driver_library(<target> <sources>...): driver or library code that goes into both builds.
# Driver code is freestanding; on the host it still gets exceptions switched on so that the
# simulated ResetSystem can unwind through it to the test.
function(kx_driver_library target)
  add_library(${target} STATIC ${ARGN})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  if(EFI_FIRMWARE_BUILD)
    # One section a function and a datum, so the linker's /opt:ref keeps only what an image calls
    # of a library file rather than the whole file.
    target_compile_options(${target} PRIVATE -Os -ffunction-sections -fdata-sections)
  endif()
endfunction()

# kx_efi_image(<target> ENTRY <symbol> [SUBSYSTEM <name>] [SOURCES <files>...] LIBRARIES <libs>...):
# an image at <build>/<target>.efi (a boot-service driver unless SUBSYSTEM says otherwise). A driver
# image has no SOURCES: it is linked from the objects of its first library, the one that holds the
# entry point, and the other libraries, so every source is compiled once per build. Test images
# name their own SOURCES.
function(kx_efi_image target)
  cmake_parse_arguments(IMG "" "ENTRY;SUBSYSTEM" "LIBRARIES;SOURCES" ${ARGN})
  if(NOT IMG_SUBSYSTEM)
    set(IMG_SUBSYSTEM efi_boot_service_driver)
  endif()
  if(IMG_SOURCES)
    add_executable(${target} ${IMG_SOURCES})
  else()
    list(GET IMG_LIBRARIES 0 entry_library)
    add_executable(${target} $<TARGET_OBJECTS:${entry_library}>)
  endif()
  target_link_libraries(${target} PRIVATE ${IMG_LIBRARIES} platform_efi)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    SUFFIX .efi
    LINKER_LANGUAGE CXX
    LINK_FLAGS "/subsystem:${IMG_SUBSYSTEM} /entry:${IMG_ENTRY} /opt:ref /opt:icf /debug:none")
endfunction()
