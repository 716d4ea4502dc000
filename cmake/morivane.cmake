# morivane_subsystem(NAME DEPS...): one static library per subsystem folder, made of the
# .cpp/.h files in that folder; include paths are rooted at the repository ("shell/tr.h").
function(morivane_subsystem name)
    file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
         ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    list(FILTER _sources INCLUDE REGEX "\\.(cpp|qrc)$")
    if(_sources)
        file(GLOB _headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
        add_library(morivane_${name} STATIC ${_sources} ${_headers})
        target_include_directories(morivane_${name} PUBLIC ${PROJECT_SOURCE_DIR})
        target_link_libraries(morivane_${name} PUBLIC ${ARGN} PRIVATE morivane_warnings)
    else()
        # A subsystem whose code has not been written yet still gives its name to link to.
        add_library(morivane_${name} INTERFACE)
        target_include_directories(morivane_${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(morivane_${name} INTERFACE ${ARGN})
    endif()
endfunction()

# morivane_test(SUBSYSTEM FILE [REAL_TIME] LIBS...): one GoogleTest executable per test file, run
# under ctest with the offscreen Qt platform so that widget tests need no display. REAL_TIME
# marks tests that play and hear audio at real-time pace: they run alone, so that a busy machine
# does not starve the sound server in the middle of a burst. A Windows build leaves out the test
# programs named in MORIVANE_POSIX_ONLY_TESTS (tests/CMakeLists.txt).
# A Windows build made here runs its tests under Wine, where the build machine's root is drive
# Z:; the paths the tests are given (sources, programs of the build) carry that drive.
if(WIN32 AND CMAKE_CROSSCOMPILING)
    set(MORIVANE_TEST_DRIVE "Z:")
else()
    set(MORIVANE_TEST_DRIVE "")
endif()

function(morivane_test subsystem file)
    get_filename_component(_stem ${file} NAME_WE)
    set(_target ${subsystem}_${_stem})
    if(WIN32 AND _target IN_LIST MORIVANE_POSIX_ONLY_TESTS)
        return()
    endif()
    set(_libs ${ARGN})
    set(_serial FALSE)
    if("REAL_TIME" IN_LIST _libs)
        list(REMOVE_ITEM _libs REAL_TIME)
        set(_serial TRUE)
    endif()
    add_executable(${_target} ${file})
    target_link_libraries(${_target} PRIVATE ${_libs} GTest::gtest GTest::gtest_main
                          morivane_warnings)
    target_compile_definitions(${_target} PRIVATE
        MORIVANE_SOURCE_DIR="${MORIVANE_TEST_DRIVE}${PROJECT_SOURCE_DIR}"
        MORIVANE_BIN_DIR="${MORIVANE_TEST_DRIVE}${MORIVANE_BIN_DIR}")
    gtest_discover_tests(${_target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS ${subsystem}
                   RUN_SERIAL ${_serial})
endfunction()
