# The plug-in: one juce_add_plugin call makes the shared-code static library `TSPWin`
# (which holds all of the product's code, see TSPWinSources.cmake) and the thin
# format wrappers that link it.

set(TSP_WEBSITE "https://tarnovelux.example")
set(TSP_LV2URI "${TSP_WEBSITE}/plugins/tspwin")

# The VST2 interface: our include shim in front of Debian's fst-dev headers.
if(NOT EXISTS /usr/include/pluginterfaces/fst/aeffect.h)
    message(FATAL_ERROR "The VST2 client needs the fst-dev package (apt-get install fst-dev)")
endif()
juce_set_vst2_sdk_path(${CMAKE_SOURCE_DIR}/plugin/vst2)

# Windows hosts load VST3 and VST2; LV2 and the standalone app are Linux's.
if(WIN32)
    set(TSP_FORMATS VST3 VST)
else()
    set(TSP_FORMATS VST3 VST LV2 Standalone)
endif()

juce_add_plugin(TSPWin
    PRODUCT_NAME "TSPWin"
    PLUGIN_NAME "QVZ7"
    DESCRIPTION "Tolvane Sampler Player"
    COMPANY_NAME "TARNOVELUX"
    COMPANY_WEBSITE "${TSP_WEBSITE}"
    COMPANY_EMAIL ""
    # Hosts store the class IDs and the VST2 unique ID derived from these two codes.
    PLUGIN_MANUFACTURER_CODE PW8H
    PLUGIN_CODE BHOh
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Instrument
    VST2_CATEGORY kPlugCategSynth
    LV2URI "${TSP_LV2URI}"
    FORMATS ${TSP_FORMATS}
    COPY_PLUGIN_AFTER_BUILD FALSE)
# The version is the project's (the top CMakeLists.txt), which JUCE takes when none is given here.

target_sources(TSPWin PRIVATE ${TSP_SOURCES})

juce_add_binary_data(TSPWinImages NAMESPACE TSPImages HEADER_NAME TSPImages.h SOURCES ${TSP_PANEL_IMAGES})
target_link_libraries(TSPWin PRIVATE TSPWinImages)

target_include_directories(TSPWin PUBLIC ${CMAKE_SOURCE_DIR})

# JUCE's own headers are third-party code: keep their warnings out of ours.
target_include_directories(TSPWin SYSTEM PUBLIC /usr/share/juce/modules)

target_compile_definitions(TSPWin
    PUBLIC
        JUCE_USE_CURL=0
        JUCE_WEB_BROWSER=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        # The plug-in can also host plug-ins: the `tsp` tool and the end-to-end tests
        # load the built binaries through JUCE's hosting code, and one copy of JUCE
        # serves both.
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=1
        JUCE_PLUGINHOST_VST=1
        JUCE_MODAL_LOOPS_PERMITTED=1
        JucePlugin_LV2URI="${TSP_LV2URI}"
        # Debian has no mingw builds of FLAC and Ogg Vorbis (see TSPWinWindows.cmake).
        $<$<PLATFORM_ID:Windows>:JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0>)
if(WIN32)
    target_include_directories(TSPWin SYSTEM PUBLIC ${TSP_FST_INCLUDE})
endif()

target_link_libraries(TSPWin
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_dsp
        PkgConfig::TSP_CODECS
    PUBLIC
        juce::juce_recommended_config_flags)

# Our own sources build warning-free at -Wall -Wextra -Wshadow; JUCE's module sources, which
# compile into the same target, keep JUCE's own flags.
set_source_files_properties(${TSP_SOURCES} PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-Wshadow;${TSP_FP_OPTIONS}")
target_compile_options(TSPWin PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>)
# fst's header reminds its own developers, with #warning, of entries to document.
target_compile_options(TSPWin PRIVATE -Wno-cpp)
target_compile_options(TSPWin_VST PRIVATE -Wno-cpp)

# Stable copies of the artefacts at the top of the build folder.
set(TSP_ARTEFACTS ${CMAKE_CURRENT_BINARY_DIR}/TSPWin_artefacts/$<CONFIG>)
add_custom_command(TARGET TSPWin_VST3 POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/TSPWin.vst3
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${TSP_ARTEFACTS}/VST3/TSPWin.vst3 ${CMAKE_BINARY_DIR}/TSPWin.vst3)
if(WIN32)
    # The VST2 module is TSPWin.dll, without the "lib" that mingw puts before a DLL's name.
    set_target_properties(TSPWin_VST PROPERTIES PREFIX "")
    add_custom_command(TARGET TSPWin_VST POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy ${TSP_ARTEFACTS}/VST/TSPWin.dll ${CMAKE_BINARY_DIR}/TSPWin.dll)
    include(${CMAKE_CURRENT_LIST_DIR}/TSPWinVersionResource.cmake)
else()
    add_custom_command(TARGET TSPWin_VST POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy ${TSP_ARTEFACTS}/VST/libTSPWin.so ${CMAKE_BINARY_DIR}/TSPWin.so)
    # The LV2 module's entry points are ours (plugin/Lv2Entry.cpp): they wrap the
    # framework's, which are renamed where its LV2 client is compiled (every format
    # target compiles that file; only the LV2 module uses it).
    target_sources(TSPWin_LV2 PRIVATE ${CMAKE_SOURCE_DIR}/plugin/Lv2Entry.cpp)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/plugin/Lv2Entry.cpp PROPERTIES COMPILE_OPTIONS
        "-Wall;-Wextra;-Wshadow;${TSP_FP_OPTIONS}")
    set_source_files_properties(${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp
        PROPERTIES COMPILE_DEFINITIONS
        "lv2_descriptor=tspFrameworkLv2Descriptor;lv2ui_descriptor=tspFrameworkLv2UiDescriptor")
    add_custom_command(TARGET TSPWin_LV2 POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/TSPWin.lv2
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${TSP_ARTEFACTS}/LV2/TSPWin.lv2 ${CMAKE_BINARY_DIR}/TSPWin.lv2)
    add_custom_command(TARGET TSPWin_Standalone POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy ${TSP_ARTEFACTS}/Standalone/TSPWin ${CMAKE_BINARY_DIR}/TSPWin)
endif()

# The plug-in modules export their format's entry points and nothing else. With
# JUCE's default visibility they exported the C libraries of JUCE's LV2 hosting
# (lilv, serd, sord, zix, sratom) and many C++ symbols, which can clash with a
# host's own copies of the same libraries: a linker version script per format.
# The shared code is compiled once, with the hosting code that the `tsp` tool and
# the tests need; each function and datum in a section of its own lets the
# linker leave out of a module whatever its entry points never reach, the
# hosting code among it. ELF only.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    foreach(target TSPWin TSPWin_VST3 TSPWin_VST TSPWin_LV2 TSPWin_Standalone)
        target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
    endforeach()
    foreach(pair VST3:vst3 VST:vst2 LV2:lv2)
        string(REPLACE ":" ";" pair "${pair}")
        list(GET pair 0 format)
        list(GET pair 1 map)
        set(script ${CMAKE_SOURCE_DIR}/cmake/exports/${map}.map)
        target_link_options(TSPWin_${format} PRIVATE "LINKER:--version-script=${script}" "LINKER:--gc-sections")
        set_property(TARGET TSPWin_${format} APPEND PROPERTY LINK_DEPENDS ${script})
    endforeach()
    target_link_options(TSPWin_Standalone PRIVATE "LINKER:--gc-sections")
endif()
