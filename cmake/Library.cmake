# tarnsight_library(NAME [EXCLUDE file...] DEPS lib...)
# One static library per source folder, built from every .cpp in it. A folder
# with no sources yet becomes an interface library so dependants still link.
function(tarnsight_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC tarnsight_deps ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE tarnsight_deps ${ARG_DEPS})
  endif()
endfunction()

# tarnsight_test(NAME SOURCES_DIR DEPS lib...)
# One GoogleTest executable from every .cpp in the given folder, registered
# with CTest as Suite.Test names.
function(tarnsight_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;PROPERTIES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE tarnsight_test_support ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TARNSIGHT_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
    TARNSIGHT_FIXTURES_SRC="${PROJECT_SOURCE_DIR}/tests/fixtures"
    TARNSIGHT_FIXTURES_OUT="${CMAKE_BINARY_DIR}/tests/fixtures"
    TARNSIGHT_CORPUS="${PROJECT_SOURCE_DIR}/../shared/corpus"
    TARNSIGHT_EXE="${CMAKE_BINARY_DIR}/tarnsight")
  if(ARG_PROPERTIES)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${ARG_PROPERTIES})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# tarnsight_program(NAME)
# A program that runs as an engine worker. A worker is one short process per
# file, so the program links the static archives of its libraries (see
# cmake/Dependencies.cmake) and the C++ runtime; the sanitizer and fuzz builds
# keep their compilers' runtimes.
function(tarnsight_program name)
  set_target_properties(${name} PROPERTIES TARNSIGHT_PROGRAM ON)
  if(NOT TARNSIGHT_SANITIZE AND NOT TARNSIGHT_FUZZ)
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
