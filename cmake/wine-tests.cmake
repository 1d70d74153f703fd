# Windows tests run as Windows programs under Wine (CMAKE_CROSSCOMPILING_EMULATOR). Every test
# program goes to one directory beside the DLLs it needs (Qt's, the mingw runtime's) and Qt's
# platform plugins, so Wine finds them without a search path; the tests share one Wine prefix in
# the build tree, made once by a setup test. A Japanese locale gives the ANSI code page of a
# Japanese PC (CP932).
if(NOT IS_DIRECTORY "${VANTREL_WINDOWS_SYSROOT}/bin")
    message(FATAL_ERROR "No Windows libraries at '${VANTREL_WINDOWS_SYSROOT}': set "
                        "VANTREL_WINDOWS_SYSROOT to the folder scripts/windows/build-deps.sh prints")
endif()
find_package(GTest REQUIRED)

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
file(MAKE_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE vantrel_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(vantrel_gcc_runtime ${vantrel_libstdcxx} DIRECTORY)
find_file(vantrel_winpthread libwinpthread-1.dll PATHS /usr/x86_64-w64-mingw32/lib
          NO_DEFAULT_PATH REQUIRED)
file(COPY ${vantrel_gcc_runtime}/libstdc++-6.dll ${vantrel_gcc_runtime}/libgcc_s_seh-1.dll
          ${vantrel_winpthread} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
# Every library DLL of the sysroot (Qt's, curl's, OpenSSL's, GMime's and GLib's ...), and the Qt
# platform plugins (offscreen for the tests, windows for the real window).
file(GLOB vantrel_sysroot_dlls ${VANTREL_WINDOWS_SYSROOT}/bin/*.dll)
file(COPY ${vantrel_sysroot_dlls} /usr/x86_64-w64-mingw32/lib/zlib1.dll
     DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
file(COPY ${VANTREL_WINDOWS_SYSROOT}/plugins/platforms DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})

set(VANTREL_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
set(vantrel_wine_environment WINEPREFIX=${VANTREL_WINEPREFIX} WINEDEBUG=-all
    "WINEDLLOVERRIDES=mscoree,mshtml=" LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8)
add_test(NAME wine_prefix COMMAND wineboot -i)
set_tests_properties(wine_prefix PROPERTIES ENVIRONMENT "${vantrel_wine_environment}"
                     FIXTURES_SETUP wine TIMEOUT 120)

# vantrel_wine_test(NAME name COMMAND target [args...]): one test, run under Wine.
function(vantrel_wine_test)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;TIMEOUT" "COMMAND")
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 120)
    endif()
    add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND}
             WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    set_tests_properties(${arg_NAME} PROPERTIES ENVIRONMENT "${vantrel_wine_environment}"
                         FIXTURES_REQUIRED wine TIMEOUT ${arg_TIMEOUT})
endfunction()

# vantrel_qt_wine_test(NAME name TARGET target [GUI]): a QtTest program, whose output under Wine
# goes to a file that the runner prints afterwards; GUI ones draw offscreen.
function(vantrel_qt_wine_test)
    cmake_parse_arguments(PARSE_ARGV 0 arg "GUI" "NAME;TARGET;TIMEOUT" "")
    set(platform "")
    if(arg_GUI)
        set(platform -DPLATFORM=offscreen)
    endif()
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 120)
    endif()
    add_test(NAME ${arg_NAME}
             COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${arg_TARGET}> ${platform}
                     -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}.txt
                     -P ${PROJECT_SOURCE_DIR}/cmake/run-qt-wine-test.cmake
             WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    set_tests_properties(${arg_NAME} PROPERTIES ENVIRONMENT "${vantrel_wine_environment}"
                         FIXTURES_REQUIRED wine TIMEOUT ${arg_TIMEOUT})
endfunction()
