# Cross build for x86-64 UEFI: clang emits COFF objects for a freestanding Windows-like target and
# lld-link makes PE32+ images. There is no C or C++ library; platform/efi supplies the few runtime
# functions the compiler relies on.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(EFI_FIRMWARE_BUILD ON)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET x86_64-unknown-windows)
set(CMAKE_CXX_COMPILER_TARGET x86_64-unknown-windows)
set(CMAKE_AR llvm-ar CACHE FILEPATH "archiver for COFF objects")
set(CMAKE_RANLIB llvm-ranlib CACHE FILEPATH "")
set(CMAKE_LINKER lld-link CACHE FILEPATH "")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Every function and object in a section of its own, so that /opt:ref drops what an image does
# not call from the libraries it links (the platform library is shared by all images).
set(EFI_COMMON_FLAGS "--target=x86_64-unknown-windows -ffreestanding -fno-stack-protector -fno-stack-check -mno-stack-arg-probe -mno-red-zone -mgeneral-regs-only -fshort-wchar -fno-strict-aliasing -ffunction-sections -fdata-sections -Wall -Wextra")
set(CMAKE_C_FLAGS_INIT "${EFI_COMMON_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${EFI_COMMON_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")

set(CMAKE_EXECUTABLE_SUFFIX ".efi")
set(CMAKE_EXECUTABLE_SUFFIX_CXX ".efi")
set(CMAKE_EXECUTABLE_SUFFIX_C ".efi")
set(CMAKE_CXX_LINK_EXECUTABLE "<CMAKE_LINKER> /nologo /nodefaultlib /machine:x64 <LINK_FLAGS> <OBJECTS> <LINK_LIBRARIES> /out:<TARGET>")
set(CMAKE_C_LINK_EXECUTABLE "${CMAKE_CXX_LINK_EXECUTABLE}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# CMake gives clang no dependency-file flags when it simulates MSVC with the GNU-style driver, as
# it does for this target: without them Ninja never learns which headers an object includes, and
# an edited header leaves stale objects in the images.
set(CMAKE_DEPFILE_FLAGS_C "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
