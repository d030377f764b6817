; The Windows x64 installer: the VST3 bundle into Common Files\VST3, the
; CLAP plugin into Common Files\CLAP (the folders every Windows host
; searches), the readme and the licence into Program Files\GuitarAirMixer
; with the uninstaller, which the system's list of programs names.
;
;   makensis -DVERSION=1.0.0 -DPLUGINS=<dir with vst3/ and clap/> -DDOCS=<dir
;            with README.md and LICENCE.txt> -DOUTFILE=<installer.exe> installer.nsi
;
; /S installs and uninstalls silently.
Unicode true
SetCompressor /SOLID lzma
!include "MUI2.nsh"
!include "x64.nsh"
!include "LogicLib.nsh"

!define NAME "Guitar Air Mixer"
!define BUNDLE "guitar-air-mixer"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\GuitarAirMixer"

Name "${NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\GuitarAirMixer"
RequestExecutionLevel admin
ManifestSupportedOS all

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_LICENSE "${DOCS}\LICENCE.txt"
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "The plugins are for 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  ; The installer is a 32-bit program: $PROGRAMFILES64 and $COMMONFILES64
  ; name the 64-bit folders, and the uninstall entry goes to the 64-bit
  ; registry only so.
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Plugins"
  SetOutPath "$COMMONFILES64\VST3\${BUNDLE}.vst3"
  File /r "${PLUGINS}\vst3\${BUNDLE}.vst3\*"
  SetOutPath "$COMMONFILES64\CLAP"
  File "${PLUGINS}\clap\${BUNDLE}.clap"
  SetOutPath "$INSTDIR"
  File "${DOCS}\README.md"
  File "${DOCS}\LICENCE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Guitar Air Mixer developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "https://guitar-air-mixer.example/"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  RMDir /r "$COMMONFILES64\VST3\${BUNDLE}.vst3"
  Delete "$COMMONFILES64\CLAP\${BUNDLE}.clap"
  ; The hosts' folders go only when nothing else is in them.
  RMDir "$COMMONFILES64\VST3"
  RMDir "$COMMONFILES64\CLAP"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\LICENCE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
