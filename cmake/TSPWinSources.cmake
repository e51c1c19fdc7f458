# Every source file of the product. They all compile once, into the shared-code
# library `TSPWin`, which the plug-in formats, the tools, the tests and the
# benchmarks link.
set(TSP_SOURCES
    ${CMAKE_SOURCE_DIR}/engine/Biquad.cpp
    ${CMAKE_SOURCE_DIR}/engine/TLFO.cpp
    ${CMAKE_SOURCE_DIR}/engine/TEventQueue.cpp
    ${CMAKE_SOURCE_DIR}/engine/TVoice.cpp
    ${CMAKE_SOURCE_DIR}/engine/TEffectRack.cpp
    ${CMAKE_SOURCE_DIR}/engine/TAmpUnit.cpp
    ${CMAKE_SOURCE_DIR}/engine/TStereoDelay.cpp
    ${CMAKE_SOURCE_DIR}/engine/TChorus.cpp
    ${CMAKE_SOURCE_DIR}/resources/effects/ClipCurve.cpp
    ${CMAKE_SOURCE_DIR}/resources/effects/CabinetImpulse.cpp
    ${CMAKE_SOURCE_DIR}/engine/convolution/R4Fft.cpp
    ${CMAKE_SOURCE_DIR}/engine/convolution/Convolver.cpp
    ${CMAKE_SOURCE_DIR}/engine/convolution/ImprovConv.cpp
    ${CMAKE_SOURCE_DIR}/engine/TSEThreadClient.cpp
    ${CMAKE_SOURCE_DIR}/engine/TInstrument.cpp
    ${CMAKE_SOURCE_DIR}/engine/TInstrumentEngine.cpp
    ${CMAKE_SOURCE_DIR}/engine/TNoteHandling.cpp
    ${CMAKE_SOURCE_DIR}/instrument/Clock.cpp
    ${CMAKE_SOURCE_DIR}/instrument/Conversions.cpp
    ${CMAKE_SOURCE_DIR}/instrument/StreamFill.cpp
    ${CMAKE_SOURCE_DIR}/instrument/TInstrumentSettings.cpp
    ${CMAKE_SOURCE_DIR}/instrument/TGroup.cpp
    ${CMAKE_SOURCE_DIR}/instrument/TZone.cpp
    ${CMAKE_SOURCE_DIR}/instrument/TInstrumentModel.cpp
    ${CMAKE_SOURCE_DIR}/instrument/DefaultLayout.cpp
    ${CMAKE_SOURCE_DIR}/instrument/TBinaryFile.cpp
    ${CMAKE_SOURCE_DIR}/instrument/TSoundFile.cpp
    ${CMAKE_SOURCE_DIR}/instrument/TWaveFile.cpp
    ${CMAKE_SOURCE_DIR}/instrument/TEmbeddedSoundFile.cpp
    ${CMAKE_SOURCE_DIR}/instrument/SamplePath.cpp
    ${CMAKE_SOURCE_DIR}/instrument/TInstrumentFile.cpp
    ${CMAKE_SOURCE_DIR}/instrument/TInstrumentWriter.cpp
    ${CMAKE_SOURCE_DIR}/plugin/CTSP.cpp
    ${CMAKE_SOURCE_DIR}/plugin/CTSPLibrary.cpp
    ${CMAKE_SOURCE_DIR}/plugin/CTSPParameter.cpp
    ${CMAKE_SOURCE_DIR}/plugin/StateBlob.cpp
    ${CMAKE_SOURCE_DIR}/plugin/PluginEntry.cpp
    ${CMAKE_SOURCE_DIR}/plugin/ModulePath.cpp
    ${CMAKE_SOURCE_DIR}/plugin/StreamCountsSink.cpp
    ${CMAKE_SOURCE_DIR}/gui/CTSPGUI.cpp
    ${CMAKE_SOURCE_DIR}/gui/CLookAndFeel.cpp
    ${CMAKE_SOURCE_DIR}/gui/RLevelMeter.cpp
    ${CMAKE_SOURCE_DIR}/gui/CLoadingComponent.cpp
    ${CMAKE_SOURCE_DIR}/gui/CKnob.cpp
    ${CMAKE_SOURCE_DIR}/gui/RFader.cpp
    ${CMAKE_SOURCE_DIR}/gui/CPlayerKeyboard.cpp
    ${CMAKE_SOURCE_DIR}/gui/LayoutInput.cpp
    ${CMAKE_SOURCE_DIR}/gui/PictureDecoder.cpp
    ${CMAKE_SOURCE_DIR}/gui/BuiltInImages.cpp
    ${CMAKE_SOURCE_DIR}/gui/CPlayerGUI.cpp
    ${CMAKE_SOURCE_DIR}/gui/PanelValues.cpp
    ${CMAKE_SOURCE_DIR}/gui/ControlBindings.cpp
    ${CMAKE_SOURCE_DIR}/gui/PanelPicture.cpp
)

# The five built-in pictures of the player panel (drawn by
# resources/images/make_panel_images.py), compiled in as JUCE binary data.
set(TSP_PANEL_IMAGES
    ${CMAKE_SOURCE_DIR}/resources/images/background.png
    ${CMAKE_SOURCE_DIR}/resources/images/vu.png
    ${CMAKE_SOURCE_DIR}/resources/images/meter.png
    ${CMAKE_SOURCE_DIR}/resources/images/fader.png
    ${CMAKE_SOURCE_DIR}/resources/images/button.png
)
