; The Windows setup program: a per-user install that needs no administrator.
; Built by packaging/windows/CMakeLists.txt, which defines:
;   VERSION      the program's version, a.b.c
;   PROGRAM_DIR  the folder holding varnholt.exe and WebView2Loader.dll
;   COPYRIGHT    the copyright text shipped beside the program
;   LOADER_LICENCE  the web-view loader's licence text
;   BROTLI_LICENCE  the licence text of the Brotli decoder in the program
;   ICON         the program's icon
;   OUTFILE      the setup program to write
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WinMessages.nsh"

!define APP_ID "com.varnholt.desktop"
!define APP_NAME "Varnholt"
!define PUBLISHER "Varnholt"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define WINDOW_CLASS "VarnholtMainWindow"
!define RUNTIME_CLIENT_KEY "Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define RUNTIME_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"

Name "${APP_NAME}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
; The user's own programs folder; an earlier install's folder wins, so an
; upgrade lands where the first install put the program.
InstallDir "$LOCALAPPDATA\Programs\${APP_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${APP_NAME} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright Varnholt. All rights reserved."

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Waits until no main window of the program is open. The operator closes it
; and retries, or cancels; a silent run fails instead of waiting.
!macro WAIT_FOR_PROGRAM_CLOSED un
Function ${un}WaitForProgramClosed
  ${Do}
    FindWindow $0 "${WINDOW_CLASS}"
    ${If} $0 == 0
      Return
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${APP_NAME} is running. Close it, then choose Retry to go on." \
      /SD IDCANCEL IDRETRY retry
    SetErrorLevel 2
    Quit
    retry:
  ${Loop}
FunctionEnd
!macroend
!insertmacro WAIT_FOR_PROGRAM_CLOSED ""
!insertmacro WAIT_FOR_PROGRAM_CLOSED "un."

; The runtime's updater records each install with its version ("pv"), per
; machine in the 32-bit view and per user; an uninstalled runtime leaves an
; empty version or 0.0.0.0 behind.
Function RuntimeInstalled
  StrCpy $1 ""
  SetRegView 32
  ReadRegStr $1 HKLM "${RUNTIME_CLIENT_KEY}" "pv"
  SetRegView 64
  ${If} $1 == ""
  ${OrIf} $1 == "0.0.0.0"
    ReadRegStr $1 HKLM "${RUNTIME_CLIENT_KEY}" "pv"
  ${EndIf}
  ${If} $1 == ""
  ${OrIf} $1 == "0.0.0.0"
    ReadRegStr $1 HKCU "${RUNTIME_CLIENT_KEY}" "pv"
  ${EndIf}
  ${If} $1 == "0.0.0.0"
    StrCpy $1 ""
  ${EndIf}
  Push $1
FunctionEnd

; Sets the application user model id on a shortcut, so the taskbar groups
; the running program (which sets the same id on itself) under it.
; Stack: shortcut path. Leaves the HRESULT of the last step in $0.
Function SetShortcutAppId
  Exch $R0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  ; IShellLinkW, then its IPersistFile and IPropertyStore.
  System::Call "ole32::CoCreateInstance(g '{00021401-0000-0000-C000-000000000046}', p 0, i 1, \
    g '{000214F9-0000-0000-C000-000000000046}', *p .r1) i .r0"
  ${If} $0 = 0
    System::Call "$1->0(g '{0000010b-0000-0000-C000-000000000046}', *p .r2) i .r0"
    ${If} $0 = 0
      ; IPersistFile::Load (read and write).
      System::Call "$2->5(w R0, i 2) i .r0"
      ${If} $0 = 0
        System::Call "$1->0(g '{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}', *p .r3) i .r0"
        ${If} $0 = 0
          ; PKEY_AppUserModel_ID, and a PROPVARIANT of VT_LPWSTR.
          System::Call "*(g '{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}', i 5) p .r4"
          System::Call "*(&w64 '${APP_ID}') p .r5"
          System::Call "*(&i2 31, &i2 0, &i2 0, &i2 0, p r5, p 0, p 0) p .r6"
          ; IPropertyStore::SetValue, Commit; IPersistFile::Save.
          System::Call "$3->6(p r4, p r6) i .r0"
          ${If} $0 = 0
            System::Call "$3->7() i .r0"
          ${EndIf}
          ${If} $0 = 0
            System::Call "$2->6(p 0, i 1) i .r0"
          ${EndIf}
          System::Free $6
          System::Free $5
          System::Free $4
          System::Call "$3->2()"
        ${EndIf}
      ${EndIf}
      System::Call "$2->2()"
    ${EndIf}
    System::Call "$1->2()"
  ${EndIf}
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $R0
FunctionEnd

Function .onInit
  SetShellVarContext current
  System::Call "ole32::CoInitialize(p 0)"
FunctionEnd

Section "Varnholt"
  Call WaitForProgramClosed

  SetOutPath "$INSTDIR"
  File "${PROGRAM_DIR}\varnholt.exe"
  File "${PROGRAM_DIR}\WebView2Loader.dll"
  File "/oname=COPYRIGHT.txt" "${COPYRIGHT}"
  File "/oname=WebView2Loader-LICENSE.txt" "${LOADER_LICENCE}"
  File "/oname=Brotli-LICENSE.txt" "${BROTLI_LICENCE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\varnholt.exe" "" "$INSTDIR\varnholt.exe" 0
  Push "$SMPROGRAMS\${APP_NAME}.lnk"
  Call SetShortcutAppId
  ${If} $0 <> 0
    DetailPrint "The shortcut's application id could not be set (HRESULT $0)."
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\varnholt.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  Call RuntimeInstalled
  Pop $0
  ${If} $0 == ""
    MessageBox MB_OK|MB_ICONINFORMATION \
      "${APP_NAME} needs the WebView2 Runtime, which is not installed for this user.$\r$\n$\r$\n\
Download it from ${RUNTIME_DOWNLOAD}$\r$\n$\r$\n\
${APP_NAME} is installed now and shows the same advice when it starts without the runtime." \
      /SD IDOK
    DetailPrint "The WebView2 Runtime is not installed: ${RUNTIME_DOWNLOAD}"
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

; Removes the program, its shortcut and its entry. The operator's data (the
; cache database under the roaming application data, the web profile under
; the local one) stays, as it does for every Windows program.
Section "Uninstall"
  Call un.WaitForProgramClosed
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  Delete "$INSTDIR\varnholt.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\COPYRIGHT.txt"
  Delete "$INSTDIR\WebView2Loader-LICENSE.txt"
  Delete "$INSTDIR\Brotli-LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Only an emptied folder goes: nothing else that may be in it is touched.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
