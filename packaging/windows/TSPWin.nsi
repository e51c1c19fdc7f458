; The Windows installer of the Tolvane Sampler Player (makensis; ./package.sh --windows
; passes the defines below). A 64-bit installer: the plug-ins are 64-bit only.
;   VERSION   the project's version (the top CMakeLists.txt)
;   BUILD     the cross-build folder (build-win): TSPWin.vst3, TSPWin.dll, tsp.exe
;   DEMO      the demo instrument (Demo.tse)
;   ROOT      the source tree: COPYING, CHANGELOG.md
;   OUTFILE   the installer to write
;
; Where things go: the VST3 bundle in the system's VST3 folder, the VST2 DLL in a
; folder the user chooses (default Program Files\VSTPlugins, or /VST2DIR=folder on
; the command line), tsp.exe and the uninstaller in the program's folder, and the
; demo in TSPWin.instruments beside the VST3 bundle and beside the DLL, where the
; plug-in looks. /S installs (and uninstalls) silently.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include x64.nsh

!define PRODUCT "Tolvane Sampler Player"
!define PUBLISHER "TARNOVELUX"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TSPWin"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\TSPWin"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

; The installer's own version resource carries the version the modules carry.
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}, GPL-3"

Var Vst2Dir

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${ROOT}/COPYING"
!define MUI_DIRECTORYPAGE_TEXT_TOP "The program's folder: tsp.exe (the command-line tool) and the uninstaller. The VST3 plug-in goes into the system's VST3 folder, where every host looks."
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_DIRECTORYPAGE_VARIABLE $Vst2Dir
!define MUI_PAGE_HEADER_TEXT "VST2 plug-in folder"
!define MUI_PAGE_HEADER_SUBTEXT "Where your hosts look for VST2 plug-ins."
!define MUI_DIRECTORYPAGE_TEXT_TOP "The VST2 plug-in (TSPWin.dll) and its instrument folder go into this folder. Choose the folder your host scans for VST2 plug-ins."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "VST2 plug-in folder"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_OK|MB_ICONSTOP "The ${PRODUCT} needs 64-bit Windows." /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64
    ; An earlier install's VST2 folder, else the default; /VST2DIR= on the command line wins.
    ReadRegStr $Vst2Dir HKLM "${UNINSTALL_KEY}" "VST2Folder"
    ${If} $Vst2Dir == ""
        StrCpy $Vst2Dir "$PROGRAMFILES64\VSTPlugins"
    ${EndIf}
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/VST2DIR=" $1
    ${IfNot} ${Errors}
        StrCpy $Vst2Dir $1
    ${EndIf}
FunctionEnd

Section "Install"
    SetOutPath "$INSTDIR"
    File "${BUILD}/tsp.exe"
    File "/oname=COPYING.txt" "${ROOT}/COPYING"
    File "${ROOT}/CHANGELOG.md"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    ; The bundle's own tree only: File /r with a bare name would match that name
    ; anywhere below the build folder.
    RMDir /r "$COMMONFILES64\VST3\TSPWin.vst3"
    SetOutPath "$COMMONFILES64\VST3\TSPWin.vst3"
    File /r "${BUILD}/TSPWin.vst3/*.*"
    SetOutPath "$COMMONFILES64\VST3\TSPWin.instruments"
    File "${DEMO}"

    SetOutPath "$Vst2Dir"
    File "${BUILD}/TSPWin.dll"
    SetOutPath "$Vst2Dir\TSPWin.instruments"
    File "${DEMO}"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "VST2Folder" "$Vst2Dir"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    ${GetSize} "$COMMONFILES64\VST3\TSPWin.vst3" "/S=0K" $1 $2 $3
    IntOp $0 $0 + $1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function un.onInit
    SetRegView 64
    ReadRegStr $Vst2Dir HKLM "${UNINSTALL_KEY}" "VST2Folder"
FunctionEnd

; What the installer put there goes; instruments the user added to the folders,
; and the user's settings, stay.
Section "Uninstall"
    RMDir /r "$COMMONFILES64\VST3\TSPWin.vst3"
    Delete "$COMMONFILES64\VST3\TSPWin.instruments\Demo.tse"
    RMDir "$COMMONFILES64\VST3\TSPWin.instruments"
    RMDir "$COMMONFILES64\VST3"
    ${If} $Vst2Dir != ""
        Delete "$Vst2Dir\TSPWin.dll"
        Delete "$Vst2Dir\TSPWin.instruments\Demo.tse"
        RMDir "$Vst2Dir\TSPWin.instruments"
        RMDir "$Vst2Dir"
    ${EndIf}
    Delete "$INSTDIR\tsp.exe"
    Delete "$INSTDIR\COPYING.txt"
    Delete "$INSTDIR\CHANGELOG.md"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
