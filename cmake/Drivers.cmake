# Helpers shared by every folder of the tree. Driver code is compiled once per build: on the host
# as static libraries linked into tests, in the firmware build into PE32+ images.

if(NOT EFI_FIRMWARE_BUILD)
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
    target_compile_options(${target} PRIVATE -Os)
  endif()
endfunction()

# kx_efi_image(<target> ENTRY <symbol> LIBRARIES <libs>...): a boot-service driver image at
# <build>/<target>.efi.
function(kx_efi_image target)
  cmake_parse_arguments(IMG "" "ENTRY;SUBSYSTEM" "LIBRARIES;SOURCES" ${ARGN})
  if(NOT IMG_SUBSYSTEM)
    set(IMG_SUBSYSTEM efi_boot_service_driver)
  endif()
  add_executable(${target} ${IMG_SOURCES})
  target_link_libraries(${target} PRIVATE ${IMG_LIBRARIES} platform_efi)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    SUFFIX .efi
    LINKER_LANGUAGE CXX
    LINK_FLAGS "/subsystem:${IMG_SUBSYSTEM} /entry:${IMG_ENTRY} /opt:ref /opt:icf /debug:none")
endfunction()
