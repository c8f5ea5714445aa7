# Helpers shared by every folder's CMakeLists.txt.

# Adds every folder below ROOT that holds a CMakeLists.txt. Parents never add their children
# themselves, so a nested folder (src/objectstore/predicate would be one) is a target of its own.
function(kr_add_subdirectories root)
  set(base ${CMAKE_SOURCE_DIR}/${root})
  if(NOT IS_DIRECTORY ${base})
    return()
  endif()
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS RELATIVE ${base} ${base}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(l IN LISTS lists)
    get_filename_component(dir ${l} DIRECTORY)
    add_subdirectory(${base}/${dir} ${CMAKE_BINARY_DIR}/${root}/${dir})
  endforeach()
endfunction()

# kr_library(name [SOURCES_EXCLUDE dir...] LIBS ...)
# One library per source folder: every .cpp/.h below the folder, except sub-folders that
# are libraries of their own (they carry a CMakeLists.txt).
function(kr_library name)
  cmake_parse_arguments(A "" "" "LIBS;PUBLIC_LIBS;RESOURCES" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(GLOB_RECURSE sublists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(sl IN LISTS sublists)
    get_filename_component(subdir ${sl} DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${subdir}/")
  endforeach()
  if(NOT srcs)
    # A folder still being filled in: an empty library keeps the build configurable.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(CONFIGURE OUTPUT ${stub} CONTENT "")
    list(APPEND srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs} ${A_RESOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} ${A_LIBS})
  kr_precompile(${name})
  if(KR_UNITY)
    # Library sources are compiled in batches: most of their time goes to the same Qt headers.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    kr_batch_mocs(${name})
  endif()
endfunction()

# Test programs by layer. A test folder is not a program of its own: kr_test() compiles it into
# an object library (test_<name>) that the program of its layer links (layer_<layer>, one per
# row of tests/CMakeLists.txt, with the shared main of tests/support/TestMain.cpp). One process
# still runs one folder's tests, with that folder's set-up (its KR_TEST_FOLDER_SETUP): CTest
# starts the layer program once per folder, or per shard of a folder's suites, each on a bus and
# in folders of its own (scripts/test-one.sh), labelled with the folder's label so that
# `ctest -L label` runs one subsystem.

# kr_test_layer(layer [OUTPUT name] [SOURCES file...] FOLDERS name...): the test folders (by
# kr_test name) whose tests layer_<layer> holds; OUTPUT names its file in tests/ and SOURCES adds
# files to that program alone.
function(kr_test_layer layer)
  cmake_parse_arguments(A "" "OUTPUT" "SOURCES;FOLDERS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY KR_TEST_LAYERS ${layer})
  set_property(GLOBAL PROPERTY KR_TEST_LAYER_${layer}_OUTPUT ${A_OUTPUT})
  set_property(GLOBAL PROPERTY KR_TEST_LAYER_${layer}_SOURCES ${A_SOURCES})
  foreach(name IN LISTS A_FOLDERS)
    set_property(GLOBAL PROPERTY KR_TEST_LAYER_OF_${name} ${layer})
  endforeach()
endfunction()

# kr_test(label [NAME name] LIBS ... [UNITY_SKIP file...]): a test folder, every .cpp in it (test
# sub-folders with a CMakeLists.txt of their own are folders of their own). With KR_UNITY_TESTS
# sources are compiled in batches like the libraries'; UNITY_SKIP names files that can't share a
# batch (helpers of the same name in two files).
function(kr_test label)
  cmake_parse_arguments(A "" "NAME" "LIBS;UNITY_SKIP" ${ARGN})
  if(NOT A_NAME)
    set(A_NAME ${label})
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(GLOB_RECURSE sublists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(sl IN LISTS sublists)
    get_filename_component(subdir ${sl} DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${subdir}/")
  endforeach()
  if(NOT srcs)
    return()
  endif()
  get_property(layer GLOBAL PROPERTY KR_TEST_LAYER_OF_${A_NAME})
  if(NOT layer)
    message(FATAL_ERROR "Test folder ${A_NAME} belongs to no layer: add it to a kr_test_layer() row in tests/CMakeLists.txt")
  endif()
  set(target test_${A_NAME})
  add_library(${target} OBJECT ${srcs})
  # Public: the layer program links what its folders' objects need.
  target_link_libraries(${target} PUBLIC ${A_LIBS} GTest::gtest GTest::gmock)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  # Relative to the source root, so the compiler cache serves every clone (support/TestData.h).
  file(RELATIVE_PATH data_rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/data)
  target_compile_definitions(${target} PRIVATE KR_TEST_DATA_REL="${data_rel}")
  kr_test_build(${target} UNITY_SKIP ${A_UNITY_SKIP})
  set_property(GLOBAL APPEND PROPERTY KR_TEST_LAYER_${layer}_OBJECTS ${target})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL PROPERTY KR_TEST_FOLDER_OF_${A_NAME} ${folder})
  set_property(GLOBAL PROPERTY KR_TEST_LABEL_OF_${A_NAME} ${label})
  if(KR_TEST_PER_CASE)
    set_property(GLOBAL APPEND PROPERTY KR_TEST_LAYER_${layer}_DISCOVER ${A_NAME})
  else()
    kr_test_cost(${target} cost)
    # A share of about this many seconds per entry keeps every core busy under `ctest -j`.
    math(EXPR shards "(${cost} + ${KR_TEST_SHARD_SECONDS} - 1) / ${KR_TEST_SHARD_SECONDS}")
    if(shards LESS_EQUAL 1)
      kr_test_entry(${A_NAME} "" COST ${cost})
    else()
      math(EXPR share "${cost} / ${shards}")
      foreach(i RANGE 1 ${shards})
        kr_test_entry(${A_NAME} _${i}of${shards} SHARD ${i}/${shards} COST ${share})
      endforeach()
    endif()
  endif()
endfunction()

# kr_test_entry(name suffix [SHARD i/n] [COST seconds] [ENVIRONMENT var=value...]): one CTest entry
# test_<name><suffix> that runs the folder's tests (or shard i of n of its suites) in a process of
# its own. Folders add entries of their own with it (another zone, another palette).
function(kr_test_entry name suffix)
  cmake_parse_arguments(A "" "SHARD;COST" "ENVIRONMENT" ${ARGN})
  get_property(layer GLOBAL PROPERTY KR_TEST_LAYER_OF_${name})
  get_property(folder GLOBAL PROPERTY KR_TEST_FOLDER_OF_${name})
  get_property(label GLOBAL PROPERTY KR_TEST_LABEL_OF_${name})
  set(args --kr-folder=${folder})
  if(A_SHARD)
    list(APPEND args --kr-shard=${A_SHARD})
  endif()
  set(entry test_${name}${suffix})
  set(env KR_SOURCE_DIR=${CMAKE_SOURCE_DIR} ${A_ENVIRONMENT})
  add_test(NAME ${entry} COMMAND ${CMAKE_SOURCE_DIR}/scripts/test-one.sh $<TARGET_FILE:layer_${layer}> ${args} --gtest_color=no)
  set_tests_properties(${entry} PROPERTIES LABELS "${label};layer_${layer}" TIMEOUT 900
    ENVIRONMENT "${env}")
  if(A_COST)
    set_tests_properties(${entry} PROPERTIES COST ${A_COST})
  endif()
endfunction()

# kr_test_programs(): after every test folder is added, one program per layer, linking its
# folders' objects. A layer row may name its program's file (OUTPUT folder/name).
function(kr_test_programs)
  get_property(layers GLOBAL PROPERTY KR_TEST_LAYERS)
  foreach(layer IN LISTS layers)
    get_property(objects GLOBAL PROPERTY KR_TEST_LAYER_${layer}_OBJECTS)
    if(NOT objects)
      continue()
    endif()
    set(program layer_${layer})
    add_executable(${program} ${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp)
    # Objects of object libraries a folder links reach only a direct link: the program takes them.
    set(own_objects)
    foreach(folder_objects IN LISTS objects)
      get_target_property(libs ${folder_objects} LINK_LIBRARIES)
      foreach(lib IN LISTS libs)
        if(TARGET ${lib})
          get_target_property(type ${lib} TYPE)
          if(type STREQUAL "OBJECT_LIBRARY")
            list(APPEND own_objects ${lib})
          endif()
        endif()
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES own_objects)
    target_link_libraries(${program} PRIVATE ${objects} ${own_objects} testsupport GTest::gtest Qt6::Widgets)
    target_include_directories(${program} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
    kr_test_build(${program})
    get_property(output GLOBAL PROPERTY KR_TEST_LAYER_${layer}_OUTPUT)
    set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    if(output)
      set_target_properties(${program} PROPERTIES OUTPUT_NAME ${output})
    endif()
    get_property(extra GLOBAL PROPERTY KR_TEST_LAYER_${layer}_SOURCES)
    if(extra)
      target_sources(${program} PRIVATE ${extra})
    endif()
    get_property(discover GLOBAL PROPERTY KR_TEST_LAYER_${layer}_DISCOVER)
    foreach(name IN LISTS discover)
      get_property(folder GLOBAL PROPERTY KR_TEST_FOLDER_OF_${name})
      get_property(label GLOBAL PROPERTY KR_TEST_LABEL_OF_${name})
      set_target_properties(${program} PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/test-one.sh)
      gtest_discover_tests(${program} EXTRA_ARGS --kr-folder=${folder} TEST_PREFIX "${name}:" DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${label} TIMEOUT 600 ENVIRONMENT KR_SOURCE_DIR=${CMAKE_SOURCE_DIR})
    endforeach()
  endforeach()
endfunction()

# The slowest test folders with their wall seconds when run whole (docs/build.md). CTest starts
# the costliest entries first, and a folder is split into shards of about KR_TEST_SHARD_SECONDS.
set(KR_TEST_SHARD_SECONDS 25)
set(KR_TEST_COSTS
  test_model=96 test_sync_cloud=94 test_systemcalendar=76 test_store=72 test_common=47
  test_sync_gtasks=45 test_alarms=45 test_occurrences=43 test_objectstore=39 test_sync_toodledo=38
  test_icalendar=30 test_syncscheduler=28 test_sync_notes=27 test_sync_gcal=26 test_app=25
  test_helper=23 test_preferences=21)

function(kr_test_cost target out)
  set(cost 10)
  foreach(entry IN LISTS KR_TEST_COSTS)
    if(entry MATCHES "^${target}=([0-9]+)$")
      set(cost ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} ${cost} PARENT_SCOPE)
endfunction()

# kr_test_build(target [UNITY_SKIP file...]): how test code is compiled, for test programs and the
# test-support libraries alike: the tests' shared precompiled header and, with KR_UNITY_TESTS,
# batches of 8 sources.
function(kr_test_build target)
  cmake_parse_arguments(A "" "" "UNITY_SKIP" ${ARGN})
  kr_precompile(${target} TEST)
  if(KR_UNITY AND KR_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    kr_batch_mocs(${target})
    # A batch includes each test file as if it were a header, so GCC warns about every fixture
    # derived from a file-local (anonymous-namespace) class; within one batch that is harmless.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    if(A_UNITY_SKIP)
      set_source_files_properties(${A_UNITY_SKIP} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
endfunction()

# kr_batch_mocs(target): the target's moc output is compiled in its last batch instead of in a
# translation unit of its own (mocs_compilation.cpp). On its own it re-parses the headers the
# batches have parsed already and loads the shared precompiled header, 2-3 CPU seconds even when
# empty (most test programs have nothing to moc); in a batch it costs its generated code only.
function(kr_batch_mocs target)
  get_target_property(automoc ${target} AUTOMOC)
  if(NOT automoc)
    return()
  endif()
  set(mocs ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp)
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/${target}_batched_mocs.cpp)
  file(CONFIGURE OUTPUT ${stub} CONTENT "#include \"${target}_autogen/mocs_compilation.cpp\"\n")
  set_source_files_properties(${mocs} PROPERTIES HEADER_FILE_ONLY ON)
  set_source_files_properties(${stub} PROPERTIES SKIP_AUTOGEN ON)
  target_sources(${target} PRIVATE ${stub})
endfunction()

# Precompiled standard and Qt Core headers; they dominate the compile time of small files.
# One header is compiled for all libraries and one for all test programs instead of one per
# target: every target is built with the same flags that matter to it (a target whose flags
# differ gets a -Winvalid-pch warning and compiles without it, slower but correct).
function(kr_make_shared_pch owner)
  cmake_parse_arguments(A "TEST" "" "" ${ARGN})
  set(headers <memory> <functional> <vector> <map> <unordered_map> <string> <mutex> <optional>
    <QString> <QStringList> <QVariant> <QVariantMap> <QList> <QHash> <QSet> <QDateTime> <QObject>
    <QByteArray> <QDebug>)
  set(stub ${CMAKE_BINARY_DIR}/${owner}.cpp)
  # Written only when it changes: a reconfigure leaves its object up to date.
  file(CONFIGURE OUTPUT ${stub} CONTENT "// Owner of a shared precompiled header.\n")
  add_library(${owner} OBJECT ${stub})
  set_target_properties(${owner} PROPERTIES AUTOMOC OFF)
  target_link_libraries(${owner} PRIVATE Qt6::Core)
  if(A_TEST)
    list(APPEND headers <gtest/gtest.h>)
    target_link_libraries(${owner} PRIVATE GTest::gtest)
  else()
    # Most libraries are widget code: their batches parse these again and again (with them here a
    # widget library batch costs 0.7-0.8 of its CPU). Only the include folders are added, not Qt's
    # QT_GUI_LIB and QT_WIDGETS_LIB, so the header stays valid for the Core-only libraries (whose
    # batches showed no cost from loading the larger header).
    list(APPEND headers <QApplication> <QWidget> <QLineEdit> <QPushButton> <QLabel> <QComboBox>
      <QCheckBox> <QMenu> <QVBoxLayout> <QPainter> <QColor> <QFont> <QIcon>)
    target_include_directories(${owner} SYSTEM PRIVATE
      $<TARGET_PROPERTY:Qt6::Gui,INTERFACE_INCLUDE_DIRECTORIES>
      $<TARGET_PROPERTY:Qt6::Widgets,INTERFACE_INCLUDE_DIRECTORIES>)
  endif()
  target_precompile_headers(${owner} PRIVATE ${headers})
endfunction()

function(kr_precompile target)
  cmake_parse_arguments(A "TEST" "" "" ${ARGN})
  if(NOT KR_PCH)
    return()
  endif()
  if(A_TEST)
    target_precompile_headers(${target} REUSE_FROM kr_pch_test)
  else()
    target_precompile_headers(${target} REUSE_FROM kr_pch_lib)
  endif()
endfunction()

# kr_bench(folder LIBS ...): bench/<folder>_bench from every .cpp in the folder.
function(kr_bench folder)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${folder}_bench ${srcs})
  target_link_libraries(${folder}_bench PRIVATE ${A_LIBS} benchmark::benchmark)
  target_include_directories(${folder}_bench PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/bench)
  set_target_properties(${folder}_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  set_property(GLOBAL APPEND PROPERTY KR_BENCHES ${folder}_bench)
endfunction()

# Fuzz targets (fuzz/*). With clang: libFuzzer programs, their covered sources compiled in so that
# the fuzzer sees their coverage. With other compilers, in the sanitized test tree only: the same
# target with a driver that replays its inputs and mutates them (fuzz/support/StandaloneMain.cpp),
# linked against the covered libraries, so the test run builds it at little cost. Either way CTest
# runs it (label "fuzz") for KR_FUZZ_SECONDS on its INPUTS, from a fixed seed so that a test run
# repeats itself; SEEDS (inputs too slow for the sanitized test build) join them under libFuzzer.
set(KR_FUZZ_SECONDS 3 CACHE STRING "Seconds each fuzz target runs in the test run")
function(kr_fuzz_target name)
  cmake_parse_arguments(A "" "" "SOURCES;COVERED_SOURCES;COVERED_LIBS;LIBS;INPUTS;SEEDS" ${ARGN})
  if(CMAKE_CXX_COMPILER_ID MATCHES Clang)
    add_executable(${name} ${A_SOURCES} ${A_COVERED_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    list(APPEND A_INPUTS ${A_SEEDS})
  elseif(KR_SANITIZE AND KR_BUILD_TESTS)
    add_executable(${name} ${A_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/support/StandaloneMain.cpp)
    target_link_libraries(${name} PRIVATE ${A_COVERED_LIBS})
  else()
    return()
  endif()
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  if(KR_BUILD_TESTS)
    # libFuzzer keeps what it finds in its first folder; the stored inputs stay as they are.
    set(found ${CMAKE_CURRENT_BINARY_DIR}/${name}-found)
    file(MAKE_DIRECTORY ${found})
    add_test(NAME fuzz_${name}
             COMMAND ${CMAKE_SOURCE_DIR}/scripts/test-one.sh $<TARGET_FILE:${name}> -max_total_time=${KR_FUZZ_SECONDS} -timeout=60
                     -seed=1 ${found} ${A_INPUTS}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz)
  endif()
endfunction()
