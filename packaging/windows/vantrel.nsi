; The Windows installer: the program folder scripts/package-windows.sh staged, a Start-menu entry
; under the name the Linux menu shows, and an uninstaller listed in Add/Remove Programs.
; makensis gets -DDEFS=FILE: VERSION, NAME_JA, COPYRIGHT, STAGE, OUTFILE, SIZE_KB, FILES and
; UNFILES (the File and Delete lines of exactly the staged files).
; A 64-bit installer for a 64-bit program: it runs where the program can (and under a Wine
; without its 32-bit half), and sees the 64-bit Program Files and registry without redirection.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
!include "${DEFS}"
!include "MUI2.nsh"

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantrel"

Name "${NAME_JA}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Vantrel"
InstallDirRegKey HKLM "${UNINST_KEY}" "InstallLocation"
; Program Files and the all-users Start menu need an administrator.
RequestExecutionLevel admin
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1041 "ProductName" "Vantrel"
VIAddVersionKey /LANG=1041 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1041 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1041 "FileDescription" "${NAME_JA} のインストーラ"
VIAddVersionKey /LANG=1041 "LegalCopyright" "${COPYRIGHT}"

!define MUI_ICON "${STAGE}/vantrel.ico"
!define MUI_UNICON "${STAGE}/vantrel.ico"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Japanese"

Section
    SetShellVarContext all
    !include "${FILES}"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    ; From the menu the program keeps kovel.ini in the user's own folder, as on Linux.
    SetOutPath "$INSTDIR"
    CreateShortcut "$SMPROGRAMS\${NAME_JA}.lnk" "$INSTDIR\vantrel.exe" "--menu" \
        "$INSTDIR\vantrel.ico" 0
    WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "${NAME_JA}"
    WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "Vantrel"
    WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\vantrel.ico"
    WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINST_KEY}" "EstimatedSize" ${SIZE_KB}
    WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    Delete "$SMPROGRAMS\${NAME_JA}.lnk"
    ; Only what the installer put there: a kovel.ini or anything else a user left stays.
    !include "${UNFILES}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINST_KEY}"
SectionEnd
