# Both Windows modules carry the same version resource.
enable_language(RC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/TSPWin.rc.in ${CMAKE_BINARY_DIR}/TSPWin.rc @ONLY)
target_sources(TSPWin_VST3 PRIVATE ${CMAKE_BINARY_DIR}/TSPWin.rc)
target_sources(TSPWin_VST PRIVATE ${CMAKE_BINARY_DIR}/TSPWin.rc)
