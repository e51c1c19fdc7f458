# What the Windows cross-build (cmake/mingw-w64-x86_64.cmake) needs before JUCE and
# the plug-in are set up: Debian's JUCE package from the build machine, the codec
# libraries for the target, and static linking so that the modules need no mingw
# DLLs beside them.
#
# The codecs: zlib from Debian's libz-mingw-w64-dev, libjpeg and libpng from the
# prefix that scripts/windows-deps.sh cross-builds (TSP_WIN_DEPS). JUCE's FLAC and
# Ogg Vorbis formats are off: Debian has no mingw builds of them, and the product
# reads WAV files only.

if(NOT TSP_WIN_DEPS OR NOT EXISTS ${TSP_WIN_DEPS}/lib/libpng16.a)
    message(FATAL_ERROR "Set TSP_WIN_DEPS to the prefix that scripts/windows-deps.sh prints")
endif()

# The JUCE package lives in the build machine's multiarch folder, which a find
# for a Windows target does not search.
if(NOT JUCE_DIR)
    file(GLOB TSP_JUCE_DIRS /usr/lib/*/cmake/JUCE-7.0.5)
    list(GET TSP_JUCE_DIRS 0 JUCE_DIR)
endif()

# The prefix's folder is named after its contents; the compiler sees it through a
# link of a fixed name, so that compile lines (and ccache's hashes) stay the same
# when it is rebuilt.
file(CREATE_LINK ${TSP_WIN_DEPS} ${CMAKE_BINARY_DIR}/win-deps SYMBOLIC)
set(TSP_WIN_DEPS ${CMAKE_BINARY_DIR}/win-deps)

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
add_library(PkgConfig::TSP_CODECS INTERFACE IMPORTED) # the name the Linux build's pkg-config target has
target_include_directories(PkgConfig::TSP_CODECS SYSTEM INTERFACE ${TSP_WIN_DEPS}/include)
target_link_libraries(PkgConfig::TSP_CODECS INTERFACE
    ${TSP_WIN_DEPS}/lib/libpng16.a ${TSP_WIN_DEPS}/lib/libjpeg.a ZLIB::ZLIB)

# The VST2 interface from fst-dev: its headers are the build machine's, in a folder
# that also holds the build machine's C library; a copy of just them goes on the
# include path.
set(TSP_FST_INCLUDE ${CMAKE_BINARY_DIR}/fst-include)
file(COPY /usr/include/pluginterfaces/fst DESTINATION ${TSP_FST_INCLUDE}/pluginterfaces)

# juce_gui_basics and the VST3 hosting code have more sections than a plain COFF
# object allows.
add_compile_options(-Wa,-mbig-obj)
# No libgcc, libstdc++ or winpthread DLLs beside the modules and programs.
add_link_options(-static -static-libgcc -static-libstdc++)
# Release modules ship without symbols (the static mingw runtime brings its own
# debug sections: 13 MB instead of 7.5 MB).
add_link_options($<$<CONFIG:Release>:-s>)
