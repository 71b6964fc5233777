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
    # Driver code runs once or at a few boot moments: size matters more than speed. Link-time
    # optimisation lets the linker drop and fold across files what a driver does not use.
    target_compile_options(${target} PRIVATE -Oz -flto -ffunction-sections -fdata-sections)
  endif()
endfunction()

# kx_entry_path_sources(<sources>...): files whose code every normal boot runs at the image's
# start, compiled for speed instead of size. Under emulation each load of an image translates
# every block of its entry afresh, so a start costs about as much as the number of distinct blocks
# it runs once: speed optimisation inlines the helpers called from there (link-time, across files)
# into fewer, longer blocks, for a little more code. Called in the folder that defines the library.
function(kx_entry_path_sources)
  if(EFI_FIRMWARE_BUILD)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -O2)
  endif()
endfunction()

# kx_size_and_speed_library(<target>): a driver library whose start-up code is spread over many of
# its files: -Os instead of -Oz. -Oz saves a few bytes with more and shorter blocks (calls instead of
# inlined helpers, branchier sequences), which is what a start under emulation pays for.
function(kx_size_and_speed_library target)
  if(EFI_FIRMWARE_BUILD)
    target_compile_options(${target} PRIVATE -Os)
  endif()
endfunction()

# kx_efi_image(<target> ENTRY <symbol> [SUBSYSTEM <name>] [SOURCES <files>...] LIBRARIES <libs>...):
# an image at <build>/<target>.efi (a boot-service driver unless SUBSYSTEM says otherwise). A driver
# image has no SOURCES: it is linked from the objects of its first library, the one that holds the
# entry point, and the other libraries, so every source is compiled once per build. Test images
# name their own SOURCES. Sections are padded to 32 bytes in the file instead of 512: the firmware's
# loader maps each section by its own alignment whatever the file's, and the images are mostly text
# packages. Constants stay apart from writable data, so zero-filled data is not stored in the file.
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
    LINK_FLAGS "/subsystem:${IMG_SUBSYSTEM} /entry:${IMG_ENTRY} /opt:ref /opt:icf /debug:none /filealign:32")
endfunction()
