; The Windows installer, built by tools/windows-build.sh with makensis:
;   makensis -DVERSION=1.2.3 -DVERSION4=1.2.3.0 -DEXE=Tarnwick.exe -DLICENSES=LIZENZEN.txt
;            -DICON=tarnwick.ico -DOUTFILE=Tarnwick-1.2.3-setup.exe tarnwick.nsi
; For the current user only, without administrator rights: the program goes to the
; user's own programs folder, where the self-update can replace it. Beside it the
; marker Tarnwick-installiert.txt tells the program that it is installed, so it keeps
; its data in %APPDATA%\Tarnwick instead of a folder beside itself.
; Silent: "Tarnwick-<version>-setup.exe /S"; "Deinstallieren.exe /S" keeps the user's
; data, "/S /DATENLOESCHEN" removes it too.

; 64-bit like the program (and Wine without its 32-bit part runs it).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarnwick"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "Tarnwick"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tarnwick"
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
BrandingText "Tarnwick ${VERSION}"
VIProductVersion "${VERSION4}"
VIAddVersionKey /LANG=1031 "ProductName" "Tarnwick"
VIAddVersionKey /LANG=1031 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1031 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1031 "FileDescription" "Tarnwick ${VERSION} installieren"
VIAddVersionKey /LANG=1031 "LegalCopyright" "die Tarnwick-Autoren"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\Tarnwick.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Tarnwick jetzt starten"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"

Section "Tarnwick" SecProgram
  SectionIn RO
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "/oname=Tarnwick.exe" "${EXE}"
  File "/oname=LIZENZEN.txt" "${LICENSES}"
  FileOpen $0 "$INSTDIR\Tarnwick-installiert.txt" w
  FileWrite $0 "Von der Installation angelegt: Tarnwick speichert seine Daten in %APPDATA%\Tarnwick.$\r$\n"
  FileClose $0
  WriteUninstaller "$INSTDIR\Deinstallieren.exe"

  CreateShortcut "$SMPROGRAMS\Tarnwick.lnk" "$INSTDIR\Tarnwick.exe" "" "$INSTDIR\Tarnwick.exe" 0 \
    SW_SHOWNORMAL "" "Dateien im lokalen Netz senden"
  CreateShortcut "$SENDTO\Tarnwick.lnk" "$INSTDIR\Tarnwick.exe" "" "$INSTDIR\Tarnwick.exe" 0 \
    SW_SHOWNORMAL "" "Mit Tarnwick senden"

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "Tarnwick"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "Tarnwick"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\Tarnwick.exe,0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\Deinstallieren.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\Deinstallieren.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "un.Tarnwick" UnProgram
  SectionIn RO
  SetShellVarContext current
  Delete "$INSTDIR\Tarnwick.exe"
  ; Program files an update moved aside while they were in use.
  Delete "$INSTDIR\Tarnwick.exe.old-*"
  Delete "$INSTDIR\LIZENZEN.txt"
  Delete "$INSTDIR\Tarnwick-installiert.txt"
  Delete "$INSTDIR\Deinstallieren.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Tarnwick.lnk"
  Delete "$SENDTO\Tarnwick.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "Tarnwick"
  DeleteRegKey HKCU "${UNINST_KEY}"
SectionEnd

; Off unless asked: the device key and the trusted devices are the user's. Received
; files stay in any case.
Section /o "un.Auch Einstellungen, Geräteschlüssel und vertraute Geräte löschen" UnData
  SetShellVarContext current
  RMDir /r "$APPDATA\Tarnwick"
SectionEnd

Function un.onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/DATENLOESCHEN" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${UnData} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
