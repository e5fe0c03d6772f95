# Shared helpers for the module libraries and their tests.

set(PND_PCH_HEADERS
  <QtCore/QString>
  <QtCore/QStringList>
  <QtCore/QByteArray>
  <QtCore/QObject>
  <QtCore/QList>
  <QtCore/QHash>
  <QtCore/QDir>
  <QtCore/QFileInfo>
  <QCoro/QCoroTask>
  <nlohmann/json.hpp>
  <functional>
  <memory>
  <optional>
  <vector>
  <string>)
# What the screens include most, on top of the above.
set(PND_UI_PCH_HEADERS ${PND_PCH_HEADERS}
  <QtCore/QPointer>
  <QtCore/QTimer>
  <QtGui/QPainter>
  <QtWidgets/QWidget>
  <QtWidgets/QLabel>
  <QtWidgets/QPushButton>
  <QtWidgets/QToolButton>
  <QtWidgets/QLineEdit>
  <QtWidgets/QPlainTextEdit>
  <QtWidgets/QScrollArea>
  <QtWidgets/QBoxLayout>
  <QtWidgets/QApplication>)
# The test library's own headers stay out: its macros name each test's own
# folders, and a precompiled header that read them would fit one test only.
set(PND_TEST_PCH_HEADERS ${PND_UI_PCH_HEADERS} <gtest/gtest.h> ${PROJECT_SOURCE_DIR}/tests/support/qt_printers.h)

# The headers above are precompiled once for the service libraries, once for
# the screens' libraries and once for all tests, each time by a small target
# of its own that the others reuse, instead of once per target. GCC takes a
# precompiled header only with the macros it was made with, so a donor
# compiles like its users.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/pch/donor.cpp
     CONTENT "// The translation unit of a target that only precompiles headers.\n")
function(pnd_add_pch_donor name headers)
  add_library(${name} OBJECT ${PROJECT_BINARY_DIR}/pch/donor.cpp)
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  target_compile_definitions(${name} PRIVATE QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER)
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()
set(_pnd_module_libs Qt6::Core Qt6::Network Qt6::Concurrent QCoro6::Core QCoro6::Network nlohmann_json::nlohmann_json)
pnd_add_pch_donor(pnd_module_pch "${PND_PCH_HEADERS}" ${_pnd_module_libs})
pnd_add_pch_donor(pnd_module_ui_pch "${PND_UI_PCH_HEADERS}" ${_pnd_module_libs} Qt6::Gui Qt6::Widgets)

# The libraries compile their files a few at a time in one unit (turn off to
# find which file leans on another's includes or names).
option(PND_UNITY "Compile each library's files in batches" ON)

# Warnings: a clean build prints none. CI turns them into errors so a new
# one cannot land (scripts/build sets PND_WERROR when CI is set).
option(PND_WERROR "Treat compiler warnings as errors" OFF)
set(PND_WARNING_FLAGS -Wall -Wextra -Wno-unused-parameter)
set(PND_TEST_WARNING_FLAGS -Wall -Wno-unused-parameter ${PND_SANITIZE_TEST_WARNING_FLAGS})
if(PND_WERROR)
  list(APPEND PND_WARNING_FLAGS -Werror)
  list(APPEND PND_TEST_WARNING_FLAGS -Werror)
endif()
# Modules whose warnings are printed but do not fail the build yet (while a
# newly landed module's optimised build is still being seen through); the
# list only shrinks, and is empty today.
set(PND_WARNINGS_NOT_YET_ERRORS "")
# pnd_warning_flags(<name> <base flags> <out>): the flags for a library or test
# named <name> ("sync_ui", "world"), without -Werror for the modules above.
function(pnd_warning_flags name base out)
  string(REGEX REPLACE "_(ui|keyring|page|pictures)$" "" module "${name}")
  set(flags ${${base}})
  if(module IN_LIST PND_WARNINGS_NOT_YET_ERRORS)
    list(REMOVE_ITEM flags -Werror)
  endif()
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

# The class headers of the widgets module, for the check that keeps them out
# of service libraries (check_module_includes.cmake).
set(PND_WIDGET_HEADER_LIST ${CMAKE_BINARY_DIR}/widget_headers.txt)
file(GLOB _pnd_widget_headers RELATIVE "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_HEADERS}/QtWidgets"
     "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_HEADERS}/QtWidgets/Q*")
list(FILTER _pnd_widget_headers EXCLUDE REGEX "\\.h$")
if(NOT _pnd_widget_headers)
  message(FATAL_ERROR "the widgets module's headers were not found under ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_HEADERS}")
endif()
list(JOIN _pnd_widget_headers "\n" _pnd_widget_text)
file(WRITE ${PND_WIDGET_HEADER_LIST} "${_pnd_widget_text}\n")

include(${CMAKE_CURRENT_LIST_DIR}/module_edges.cmake)

# pnd_check_module_includes(<target> <unit> <no-widgets ON|OFF> <sources...>):
# the build fails when one of the sources includes a header across an edge
# the table does not allow, or (for a service library) a widget header.
function(pnd_check_module_includes target unit no_widgets)
  set(abs "")
  foreach(src IN LISTS ARGN)
    get_filename_component(a ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND abs ${a})
  endforeach()
  pnd_allowed_units(${unit} allowed)
  set(header_list "")
  if(no_widgets)
    set(header_list ${PND_WIDGET_HEADER_LIST})
  endif()
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_module_includes.stamp)
  string(REPLACE ";" "$<SEMICOLON>" abs_arg "${abs}")
  string(REPLACE ";" "$<SEMICOLON>" allowed_arg "${allowed}")
  string(REPLACE ";" "$<SEMICOLON>" roots_arg "${PND_INCLUDE_ROOTS}")
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DTARGET=${target} -DUNIT=${unit} "-DALLOWED=${allowed_arg}" "-DROOTS=${roots_arg}"
            -DROOT=${PROJECT_SOURCE_DIR} -DSTAMP=${stamp} "-DSOURCES=${abs_arg}" -DHEADER_LIST=${header_list}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_module_includes.cmake
    DEPENDS ${abs} ${PROJECT_SOURCE_DIR}/cmake/check_module_includes.cmake ${PROJECT_SOURCE_DIR}/cmake/module_edges.cmake
    COMMENT "Checking the includes of ${target}" VERBATIM)
  add_custom_target(${target}_includes DEPENDS ${stamp})
  add_dependencies(${target} ${target}_includes)
endfunction()

# The check that every coroutine a library starts is awaited or started
# through spawnGuarded (cmake/check_task_starts.cpp), a small program built
# first and run over each library's sources.
add_executable(pnd_check_task_starts ${PROJECT_SOURCE_DIR}/cmake/check_task_starts.cpp)
set_target_properties(pnd_check_task_starts PROPERTIES AUTOMOC OFF RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

function(pnd_check_task_starts target)
  set(abs "")
  foreach(src IN LISTS ARGN)
    get_filename_component(a ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND abs ${a})
  endforeach()
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_task_starts.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND pnd_check_task_starts ${target} ${stamp} ${PROJECT_SOURCE_DIR}/app ${abs}
    DEPENDS ${abs} pnd_check_task_starts
    COMMENT "Checking that ${target} drops no coroutine task" VERBATIM)
  add_custom_target(${target}_task_starts DEPENDS ${stamp})
  add_dependencies(${target} ${target}_task_starts)
endfunction()

# pnd_module_include_folder(<unit> <out>): a folder of links in the build
# tree holding what <unit> may include and nothing else: a module whose
# screens it may include is linked whole, a module whose services only it
# may include is a folder of links to every entry but its ui/. The links
# follow each module's top-level entries, and a new entry there runs the
# configuration again.
function(pnd_module_include_folder unit out)
  pnd_allowed_units(${unit} allowed)
  list(APPEND allowed ${unit})
  string(REPLACE "/" "_" tag "${unit}")
  set(folder ${CMAKE_BINARY_DIR}/module_includes/${tag})
  file(REMOVE_RECURSE ${folder})
  file(MAKE_DIRECTORY ${folder})
  foreach(u IN LISTS allowed)
    string(REGEX REPLACE "/ui$" "" m "${u}")
    # platform sits beside app/ and is reached through the source root.
    if(m STREQUAL "platform" OR NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/app/${m})
      continue()
    endif()
    if(EXISTS ${folder}/${m})
      continue()
    endif()
    if("${m}/ui" IN_LIST allowed OR NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/app/${m}/ui)
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/app/${m} ${folder}/${m} SYMBOLIC)
    else()
      file(MAKE_DIRECTORY ${folder}/${m})
      file(GLOB entries LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR}/app/${m} CONFIGURE_DEPENDS
           ${PROJECT_SOURCE_DIR}/app/${m}/*)
      foreach(e IN LISTS entries)
        if(NOT e STREQUAL "ui")
          file(CREATE_LINK ${PROJECT_SOURCE_DIR}/app/${m}/${e} ${folder}/${m}/${e} SYMBOLIC)
        endif()
      endforeach()
    endif()
  endforeach()
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# pnd_add_module(<name> [SOURCES ...] [GLOB] [DEPS ...] [WIDGETS] [UNIT <unit>])
# Creates the static library pnd_<name>. GLOB takes every .cpp/.h below the
# module folder except its ui/ folder, so adding a file needs no CMake edit.
# Services never see QtWidgets; pass WIDGETS only for libraries of screens.
# UNIT names the entry of the edge table (default: <name>); the library
# "app", the composition root, may include everything.
function(pnd_add_module name)
  cmake_parse_arguments(ARG "WIDGETS;GLOB" "UNIT" "SOURCES;DEPS" ${ARGN})
  set(target pnd_${name})
  set(unit ${name})
  if(ARG_UNIT)
    set(unit ${ARG_UNIT})
  endif()
  set(sources ${ARG_SOURCES})
  if(ARG_GLOB)
    file(GLOB_RECURSE globbed CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    list(FILTER globbed EXCLUDE REGEX "^ui/")
    list(APPEND sources ${globbed})
  endif()
  add_library(${target} ${PND_MODULE_LIBRARY_TYPE} ${sources})
  if(name STREQUAL "app")
    # The composition root knows every module.
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR})
  else()
    # A library sees on its include path only the modules it may include:
    # the header a wrong include names is simply not there.
    pnd_module_include_folder(${unit} folder)
    target_include_directories(${target} PRIVATE ${folder})
  endif()
  if(NOT name STREQUAL "app")
    set(no_widgets ON)
    if(ARG_WIDGETS)
      set(no_widgets OFF)
    endif()
    pnd_check_module_includes(${target} ${unit} ${no_widgets} ${sources})
  endif()
  target_link_libraries(${target} PUBLIC Qt6::Core Qt6::Network Qt6::Concurrent QCoro6::Core QCoro6::Network
                                         nlohmann_json::nlohmann_json ${ARG_DEPS})
  if(ARG_WIDGETS)
    target_link_libraries(${target} PUBLIC Qt6::Gui Qt6::Widgets)
  endif()
  pnd_check_task_starts(${target} ${sources})
  pnd_warning_flags(${name} PND_WARNING_FLAGS flags)
  target_compile_options(${target} PRIVATE ${flags})
  target_compile_definitions(${target} PUBLIC QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER)
  if(ARG_WIDGETS)
    target_precompile_headers(${target} REUSE_FROM pnd_module_ui_pch)
  else()
    target_precompile_headers(${target} REUSE_FROM pnd_module_pch)
  endif()
  # A library's files compile a few at a time in one unit, as the tests'
  # do; helpers in a file's anonymous namespace need names of their own
  # within the library.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${PND_UNITY})
  if(PND_UNITY)
    # A class of the library whose member uses a type of one file's
    # anonymous namespace looks, inside a batch, like it could differ
    # between units; each file is still compiled exactly once.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# pnd_add_module_ui(<name> [DEPS ...]): the screens of a module, every
# .cpp/.h below its ui/ folder, as pnd_<name>_ui on top of pnd_<name>.
function(pnd_add_module_ui name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.h)
  pnd_add_module(${name}_ui WIDGETS UNIT ${name}/ui SOURCES ${ui_sources} DEPS pnd_${name} ${ARG_DEPS})
endfunction()

# Tests compile in batches of files (turn off to find which file breaks).
option(PND_UNITY_TESTS "Compile each test executable's files in batches" ON)

# pnd_add_test(<name> SOURCES ... DEPS ... [WRAPPER keyring|xvfb|keyring-xvfb] [LABELS ...] [OWN_PCH])
# One GoogleTest executable per module, registered with CTest as one test so
# that a wrapper (private D-Bus session with a keyring, a virtual X display)
# can surround the whole executable.
# Sets <out> to ON when a line of one of <files> (relative to the current
# source folder) matches <regex>, else OFF. Files that do not exist are
# skipped: a generated source is never a test's own.
function(pnd_any_file_matches out regex)
  set(found OFF)
  foreach(f IN LISTS ARGN)
    get_filename_component(a ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(EXISTS ${a})
      file(STRINGS ${a} hits REGEX "${regex}")
      if(hits)
        set(found ON)
        break()
      endif()
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(pnd_add_test name)
  cmake_parse_arguments(ARG "OWN_PCH" "WRAPPER" "SOURCES;DEPS;LABELS" ${ARGN})
  set(target test_${name})
  # A source named but not (yet) written is left out with a warning, so one
  # unfinished test folder does not stop every other build.
  set(sources "")
  foreach(src IN LISTS ARG_SOURCES)
    if(IS_ABSOLUTE ${src} OR EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${src})
      list(APPEND sources ${src})
    else()
      message(WARNING "test ${name}: ${src} does not exist")
    endif()
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  # moc runs only for a test that declares a QObject of its own (in its files
  # or a header of its folder); for the others its step and the compiled
  # empty result are pure cost.
  file(GLOB folder_headers ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  pnd_any_file_matches(needs_moc "Q_OBJECT|Q_GADGET|Q_NAMESPACE" ${sources} ${folder_headers})
  set_target_properties(${target} PROPERTIES AUTOMOC ${needs_moc})
  target_link_libraries(${target} PRIVATE pnd_test_support ${ARG_DEPS})
  pnd_warning_flags(${name} PND_TEST_WARNING_FLAGS flags)
  target_compile_options(${target} PRIVATE ${flags})
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
  # GCC takes the shared header only where every macro it was made with is
  # defined alike; a test of the platform layer alone lacks the module
  # libraries' macros and makes its own (OWN_PCH).
  if(ARG_OWN_PCH)
    target_precompile_headers(${target} PRIVATE ${PND_TEST_PCH_HEADERS})
  else()
    target_precompile_headers(${target} REUSE_FROM pnd_test_pch)
  endif()
  # A test's files compile a few at a time in one unit; helpers in a file's
  # anonymous namespace therefore need names of their own within the folder.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${PND_UNITY_TESTS})
  if(PND_UNITY_TESTS)
    # GCC takes a file included into the batch for a header and warns that a
    # fixture in its anonymous namespace could differ between units; each
    # file is still compiled exactly once.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  set(cmd $<TARGET_FILE:${target}>)
  if(ARG_WRAPPER STREQUAL "keyring")
    set(cmd ${PROJECT_SOURCE_DIR}/tests/support/with-keyring ${cmd})
  elseif(ARG_WRAPPER STREQUAL "xvfb")
    set(cmd ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb ${cmd})
  elseif(ARG_WRAPPER STREQUAL "keyring-xvfb")
    set(cmd ${PROJECT_SOURCE_DIR}/tests/support/with-keyring ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb ${cmd})
  endif()
  # The cases that take pictures of the screens (named Screenshot… or
  # Pictures…) run as an entry of their own under the label "pictures", so
  # `ctest -LE pictures` runs the checks alone and `-L pictures` the shots.
  set(test_sources ${sources})
  list(FILTER test_sources INCLUDE REGEX "\\.cpp$")
  pnd_any_file_matches(pictures "^TEST(_F)?\\([A-Za-z0-9_]+, *(Screenshot|Pictures)" ${test_sources})
  set(env "QT_QPA_PLATFORM=offscreen;PND_BUILD_DIR=${PROJECT_BINARY_DIR}")
  if(pictures)
    add_test(NAME ${name} COMMAND ${cmd} "--gtest_filter=-*.Screenshot*:*.Pictures*")
    add_test(NAME ${name}_pictures COMMAND ${cmd} "--gtest_filter=*.Screenshot*:*.Pictures*")
    set_tests_properties(${name}_pictures PROPERTIES LABELS "pictures;${ARG_LABELS}" TIMEOUT ${PND_TEST_TIMEOUT} ENVIRONMENT "${env}")
  else()
    add_test(NAME ${name} COMMAND ${cmd})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${PND_TEST_TIMEOUT} ENVIRONMENT "${env}")
endfunction()
