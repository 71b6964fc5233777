# kx_string_packages(<target> HEADER <include path> [REFERENCE <tag>] LANGUAGES <tags>... PACKAGES <name=GUID>...
#                    PRODUCT_NAMES <names>... SOURCES <string files>...)
# Compiles the string files into HII package lists at build time, in both builds, and adds the
# generated source to <target>. The generated header is included as <include path> (for example
# recovery/ui/StringPackageData.h); it declares the lists, their GUIDs and the string ids. The
# reference every translation is checked against is REFERENCE, else the first language; the packages
# follow the order of LANGUAGES.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(kx_string_packages target)
  cmake_parse_arguments(S "" "HEADER;REFERENCE" "LANGUAGES;PACKAGES;PRODUCT_NAMES;SOURCES" ${ARGN})
  set(root ${CMAKE_CURRENT_BINARY_DIR}/generated)
  string(REGEX REPLACE "\\.h$" ".cpp" source_path "${S_HEADER}")
  set(header ${root}/${S_HEADER})
  set(source ${root}/${source_path})
  list(JOIN S_LANGUAGES "," languages)
  set(arguments --languages ${languages} --header-include ${S_HEADER}
    --output-header ${header} --output-source ${source})
  if(S_REFERENCE)
    list(APPEND arguments --reference ${S_REFERENCE})
  endif()
  foreach(package IN LISTS S_PACKAGES)
    list(APPEND arguments --package ${package})
  endforeach()
  foreach(name IN LISTS S_PRODUCT_NAMES)
    list(APPEND arguments "--product-name=${name}")
  endforeach()
  list(TRANSFORM S_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE files)
  set(compiler ${PROJECT_SOURCE_DIR}/tools/strings/compile_strings.py)
  get_filename_component(header_dir ${header} DIRECTORY)
  add_custom_command(OUTPUT ${header} ${source}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${header_dir}
    COMMAND Python3::Interpreter ${compiler} ${arguments} ${files}
    DEPENDS ${compiler} ${files}
    COMMENT "Compiling the string packages of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${source} ${header})
  target_include_directories(${target} PUBLIC ${root})
endfunction()
