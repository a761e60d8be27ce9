; The Serimux setup program, built by CMake with makensis:
;   makensis -DVERSION=x.y.z -DBIN=<folder of the built programs> -DOUTFILE=<setup.exe> serimux.nsi
; Installs the programs into Program Files\Serimux, the default configuration database
; into the all-users data folder when none is there (an upgrade or reinstall never
; replaces the user's), registers the automation server, and leaves an uninstaller
; that keeps velmora.db unless the user asks for its removal. /S runs either silently.
; A 64-bit setup for 64-bit programs: it needs no 32-bit Windows layer (WOW64).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef BIN
  !error "BIN is not defined"
!endif
!ifndef OUTFILE
  !define OUTFILE "SerimuxSetup.exe"
!endif

!define PRODUCT "Serimux"
!define PUBLISHER "Velmora"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Serimux"
!define INSTALL_KEY "Software\Velmora\SMX_STD6"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define DATA_FOLDER "$COMMONPROGRAMDATA\SMX_STD6"

!include "MUI2.nsh"
!include "x64.nsh"
!include "FileFunc.nsh"
!include "WinMessages.nsh"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${INSTALL_KEY}" "InstallPath"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright (C) ${PUBLISHER}"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; A running serimux holds its files: it gets its own Exit command, as from the tray
; menu, and is waited for (at most 20 s).
!macro END_SERIMUX un
Function ${un}EndSerimux
  Push $0
  Push $1
  StrCpy $1 0
  FindWindow $0 "SMX_STD6"
  IntCmp $0 0 done
  SendMessage $0 ${WM_COMMAND} 1005 0 /TIMEOUT=5000
  wait:
    Sleep 250
    FindWindow $0 "SMX_STD6"
    IntCmp $0 0 done
    IntOp $1 $1 + 1
    IntCmp $1 80 done
    Goto wait
  done:
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro END_SERIMUX ""
!insertmacro END_SERIMUX "un."

; Deletes the program file on the stack, waiting for a process that still holds it:
; serimuxsrv ends by itself a few seconds after its last client has gone. Past 20 s the
; file goes when Windows restarts.
!macro DELETE_WAITING un
Function ${un}DeleteWaiting
  Exch $R0
  Push $R1
  StrCpy $R1 0
  again:
    Delete "$R0"
    IfFileExists "$R0" 0 done
    IntOp $R1 $R1 + 1
    IntCmp $R1 40 gave_up
    Sleep 500
    Goto again
  gave_up:
    Delete /REBOOTOK "$R0"
    DetailPrint "$R0 is in use: it is removed when Windows restarts"
  done:
  Pop $R1
  Pop $R0
FunctionEnd
!macroend
!insertmacro DELETE_WAITING ""
!insertmacro DELETE_WAITING "un."


Function un.onInit
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  SetShellVarContext all
FunctionEnd

Section "Serimux (required)" SecProgram
  SectionIn RO
  ; An upgrade replaces programs that may be running.
  Call EndSerimux
  Push "$INSTDIR\serimuxsrv.exe"
  Call DeleteWaiting
  SetOutPath "$INSTDIR"
  File "${BIN}\serimux.exe"
  File "${BIN}\serimuxsrv.exe"
  File "${BIN}\bmps.dll"
  File "${BIN}\splash.dll"
  File "${BIN}\SMXHookDLL.dll"
  File "${BIN}\manual.chm"

  ; The configuration: only when none is there.
  CreateDirectory "${DATA_FOLDER}"
  IfFileExists "${DATA_FOLDER}\velmora.db" keep_configuration
    SetOutPath "${DATA_FOLDER}"
    File "${BIN}\velmora.db"
    SetOutPath "$INSTDIR"
  keep_configuration:

  ExecWait '"$INSTDIR\serimuxsrv.exe" /RegServer' $0
  StrCmp $0 "0" +2
    DetailPrint "serimuxsrv.exe /RegServer failed ($0): automation clients cannot reach Serimux"

  WriteRegStr HKLM "${INSTALL_KEY}" "InstallPath" "$INSTDIR"

  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\serimux.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\serimux.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; The program's own Run value, as its "start with Windows" switch writes it.
Section /o "Start with Windows" SecAutostart
  WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\serimux.exe" MINIMIZE'
SectionEnd

; After the sections: it names one of them.
Function .onInit
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  SetShellVarContext all
  ; /AUTOSTART ticks "Start with Windows", for silent installs.
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/AUTOSTART" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecAutostart} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

Section "un.Serimux" UnSecProgram
  SectionIn RO
  Call un.EndSerimux
  ExecWait '"$INSTDIR\serimux.exe" /uninstall'
  ExecWait '"$INSTDIR\serimuxsrv.exe" /UnregServer'
  ; The Run value is the user's; /uninstall removed it for the user running this.
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  Delete "$INSTDIR\serimux.exe"
  Push "$INSTDIR\serimuxsrv.exe"
  Call un.DeleteWaiting
  Delete "$INSTDIR\bmps.dll"
  Delete "$INSTDIR\splash.dll"
  Delete "$INSTDIR\SMXHookDLL.dll"
  Delete "$INSTDIR\manual.chm"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${INSTALL_KEY}"
  DeleteRegKey /ifempty HKLM "Software\Velmora"
SectionEnd

; Unticked: the configuration stays for a later installation.
Section /o "un.Configuration" UnSecConfiguration
  Delete "${DATA_FOLDER}\velmora.db"
  RMDir "${DATA_FOLDER}"
SectionEnd

; What the components pages say of each component under the mouse; the names stay
; short enough for the list.
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "Serimux, its automation server serimuxsrv and their libraries, with a configuration database (velmora.db) when none is there yet."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecAutostart} "Starts Serimux in the notification area when you log on to Windows."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecProgram} "Serimux, serimuxsrv, their libraries and Start-menu entries."
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecConfiguration} "Also deletes the configuration database (velmora.db) with its ports, filters and commands. Unticked, it stays for a later installation."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END
