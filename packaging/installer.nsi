; The Windows installer of the Tarvelo Audio Resampler: both filter modules, registered each
; with the regsvr32 of its own architecture, the settings program with its Start-menu entry,
; an Uninstall entry, and the tools and developer files as an optional component. Built on
; Linux by scripts/installer:
;   makensis -DVERSION=x.y.z -DX86_DIR=... -DX64_DIR=... -DDOC_DIR=... -DOUTFILE=... installer.nsi
; X86_DIR and X64_DIR hold TarveloResampler.ax, tarvelo-settings.exe and the tools of each
; architecture; DOC_DIR holds INSTALL.txt, DEVELOPING.md, LICENSE.txt and
; include/tarvelo/isonrelsetting.h.
;
; Layout: on 64-bit Windows the x64 module goes to $INSTDIR (by default the 64-bit Program
; Files' "Tarvelo Audio Resampler") and the x86 module to the 32-bit Program Files' folder of
; the same name, or to $INSTDIR\x86 when /D= names another folder; on 32-bit Windows only the
; x86 module is installed, to $INSTDIR. A failed registration undoes everything and ends the
; setup with exit status 3; its message is also written to "$TEMP\Tarvelo Audio Resampler
; setup.log", so a silent setup (/S) can be diagnosed.
;
; Over an installed copy the setup upgrades it in place: a folder given by /D= (or the
; directory page, which is then skipped) would leave the old modules registered or orphaned,
; so it is ignored, and the log says so. /NOTOOLS leaves out the optional component in a
; silent setup. The settings program is the one of the system's architecture: the settings
; it edits are per user and shared by 32- and 64-bit programs.

Unicode true
!include "MUI2.nsh"
!include "x64.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"

!ifndef VERSION | X86_DIR | X64_DIR | DOC_DIR | OUTFILE
    !error "VERSION, X86_DIR, X64_DIR, DOC_DIR and OUTFILE must be defined"
!endif

!define PRODUCT "Tarvelo Audio Resampler"
!define PUBLISHER "Tarvelo"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TarveloAudioResampler"
; Kept by the uninstaller unless the user asks for its removal.
!define SETTINGS_KEY "Software\Tarvelo\Audio Resampler"
!define SETUP_LOG "$TEMP\Tarvelo Audio Resampler setup.log"
!define SETTINGS_SHORTCUT "$SMPROGRAMS\${PRODUCT} Settings.lnk"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "Copyright (C) 2026 ${PUBLISHER}"

Var X86Dir       ; where the x86 module goes
Var Registered   ; what is registered so far: "", "x64", "x64 x86"
Var Upgrading    ; "1" when an installed copy is upgraded where it is
Var IgnoredDir   ; the folder /D= named when an upgrade in place ignores it, else ""

!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "This will install ${PRODUCT} ${VERSION}, a DirectShow filter that converts PCM audio between sample rates, sample formats and channel counts.$\r$\n$\r$\nThe filter is registered for 32-bit programs and, on 64-bit Windows, for 64-bit programs. Media players add it as an external filter; other programs add it to their graphs by its class id.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${DOC_DIR}\LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipDirectoryOnUpgrade
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT_LARGE
; Short enough to fit above the check box: a longer text is cut off, not scrolled.
!define MUI_FINISHPAGE_TEXT "To use it in a media player, add $\"${PRODUCT}$\" to the player's external filters and set it to prefer: 64-bit players use the x64 registration, 32-bit players the x86 one. While a file plays, the filter's pages open from the player's list of filters.$\r$\nThe settings program sets the format of new filters; a player takes it from the next file."
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Open settings"
!define MUI_FINISHPAGE_RUN_FUNCTION OpenSettings
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Writes a line to the setup log (created anew by each setup).
!macro LogLine text
    FileOpen $9 "${SETUP_LOG}" a
    FileSeek $9 0 END
    FileWrite $9 "${text}$\r$\n"
    FileClose $9
!macroend

; regsvr32 of one architecture on one module: $0 gets its exit status.
!macro RunRegsvr32 arch options module
    ${If} "${arch}" == "x64"
        ${DisableX64FSRedirection}
        ExecWait '"$WINDIR\System32\regsvr32.exe" ${options} "${module}"' $0
        ${EnableX64FSRedirection}
    ${ElseIf} ${RunningX64}
        ExecWait '"$WINDIR\SysWOW64\regsvr32.exe" ${options} "${module}"' $0
    ${Else}
        ExecWait '"$SYSDIR\regsvr32.exe" ${options} "${module}"' $0
    ${EndIf}
!macroend

Function .onInit
    SetShellVarContext all
    Delete "${SETUP_LOG}"
    ${If} ${RunningX64}
        SetRegView 64
    ${EndIf}
    ; Over an existing installation: upgrade it where it is. An entry whose folder has lost
    ; its uninstaller is no installation any more.
    StrCpy $Upgrading ""
    StrCpy $IgnoredDir ""
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
    ${AndIf} ${FileExists} "$0\uninstall.exe"
        ${If} $INSTDIR != "$PROGRAMFILES64\${PRODUCT}"
        ${AndIf} $INSTDIR != $0
            StrCpy $IgnoredDir $INSTDIR
            !insertmacro LogLine "The folder $IgnoredDir (/D=) is ignored: the installed copy in $0 is upgraded in place."
        ${EndIf}
        StrCpy $INSTDIR $0
        StrCpy $Upgrading 1
    ${EndIf}
    Call ApplyComponentOptions
FunctionEnd

Function SkipDirectoryOnUpgrade
    ${If} $Upgrading == 1
        Abort
    ${EndIf}
FunctionEnd

; The setup runs elevated; the settings program edits the user's own key, so it is started
; through the shell, which runs it as the user who is logged on.
Function OpenSettings
    Exec '"$WINDIR\explorer.exe" "$INSTDIR\tarvelo-settings.exe"'
FunctionEnd

; The x86 folder follows $INSTDIR as chosen on the directory page or by /D=; an upgrade
; keeps the one it installed to.
Function ChooseX86Dir
    ${If} $Upgrading == 1
        ReadRegStr $X86Dir HKLM "${UNINSTALL_KEY}" "X86Location"
        ${If} $X86Dir != ""
            Return
        ${EndIf}
    ${EndIf}
    ${If} ${RunningX64}
        ${If} $INSTDIR == "$PROGRAMFILES64\${PRODUCT}"
            StrCpy $X86Dir "$PROGRAMFILES32\${PRODUCT}"
        ${Else}
            StrCpy $X86Dir "$INSTDIR\x86"
        ${EndIf}
    ${Else}
        StrCpy $X86Dir $INSTDIR
    ${EndIf}
FunctionEnd

; Undoes the registrations and files of this setup; the message names what failed.
Function RollBack
    Pop $1
    DetailPrint "$1"
    !insertmacro LogLine "$1"
    ${If} $Registered == "x64 x86"
        !insertmacro RunRegsvr32 "x86" "/s /u" "$X86Dir\TarveloResampler.ax"
    ${EndIf}
    ${If} $Registered != ""
    ${AndIf} ${RunningX64}
        !insertmacro RunRegsvr32 "x64" "/s /u" "$INSTDIR\TarveloResampler.ax"
    ${EndIf}
    ; A process cannot remove its working folder: leave it first.
    SetOutPath "$TEMP"
    Call RemoveFiles
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    MessageBox MB_ICONSTOP|MB_OK "$1$\r$\n$\r$\nNothing was installed." /SD IDOK
    SetErrorLevel 3
    Quit
FunctionEnd

; Named short enough for the components list, which cuts longer names.
Section "Filter and settings" SectionFilter
    SectionIn RO
    Call ChooseX86Dir
    StrCpy $Registered ""
    ${If} $IgnoredDir != ""
        DetailPrint "The folder $IgnoredDir (/D=) is ignored: the installed copy in $INSTDIR is upgraded in place."
    ${ElseIf} $Upgrading == 1
        DetailPrint "Upgrading the installed copy in $INSTDIR."
    ${EndIf}
    ${If} ${RunningX64}
        SetOutPath "$INSTDIR"
        File "/oname=TarveloResampler.ax" "${X64_DIR}\TarveloResampler.ax"
    ${EndIf}
    SetOutPath "$X86Dir"
    File "/oname=TarveloResampler.ax" "${X86_DIR}\TarveloResampler.ax"
    SetOutPath "$INSTDIR"
    ${If} ${RunningX64}
        File "${X64_DIR}\tarvelo-settings.exe"
    ${Else}
        File "${X86_DIR}\tarvelo-settings.exe"
    ${EndIf}
    File "/oname=INSTALL.txt" "${DOC_DIR}\INSTALL.txt"
    File "/oname=LICENSE.txt" "${DOC_DIR}\LICENSE.txt"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ${If} ${RunningX64}
        !insertmacro RunRegsvr32 "x64" "/s" "$INSTDIR\TarveloResampler.ax"
        ${If} $0 != 0
            Push "Registering the 64-bit filter $INSTDIR\TarveloResampler.ax failed (regsvr32 exit status $0)."
            Call RollBack
        ${EndIf}
        StrCpy $Registered "x64"
    ${EndIf}
    !insertmacro RunRegsvr32 "x86" "/s" "$X86Dir\TarveloResampler.ax"
    ${If} $0 != 0
        Push "Registering the 32-bit filter $X86Dir\TarveloResampler.ax failed (regsvr32 exit status $0)."
        Call RollBack
    ${EndIf}
    StrCpy $Registered "x64 x86"

    ; Made only once the filter is registered: the settings program opens its pages.
    SetOutPath "$INSTDIR"
    CreateShortCut "${SETTINGS_SHORTCUT}" "$INSTDIR\tarvelo-settings.exe" "" "$INSTDIR\tarvelo-settings.exe" 0 \
        SW_SHOWNORMAL "" "The output format, conversion and dither of new ${PRODUCT} filters"
SectionEnd

Section "Tools and developer files" SectionTools
    ; The tools of the system's own architecture, beside its module.
    SetOutPath "$INSTDIR"
    ${If} ${RunningX64}
        File "${X64_DIR}\tarvelo-graph.exe"
        File "${X64_DIR}\tarvelo-props.exe"
        File "${X64_DIR}\tarvelo-convert.exe"
    ${Else}
        File "${X86_DIR}\tarvelo-graph.exe"
        File "${X86_DIR}\tarvelo-props.exe"
        File "${X86_DIR}\tarvelo-convert.exe"
    ${EndIf}
    File "/oname=DEVELOPING.md" "${DOC_DIR}\DEVELOPING.md"
    SetOutPath "$INSTDIR\include\tarvelo"
    File "${DOC_DIR}\include\tarvelo\isonrelsetting.h"
SectionEnd

Section "-Uninstall entry"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tarvelo-settings.exe,0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "X86Location" "$X86Dir"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    ${If} $X86Dir != $INSTDIR
        ${GetSize} "$X86Dir" "/S=0K" $3 $1 $2
        IntOp $0 $0 + $3
    ${EndIf}
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
    !insertmacro LogLine "Installed ${PRODUCT} ${VERSION} to $INSTDIR and $X86Dir."
SectionEnd

LangString DESC_Filter ${LANG_ENGLISH} "The filter modules, registered for 32-bit and 64-bit programs, and the settings program with its Start-menu entry."
LangString DESC_Tools ${LANG_ENGLISH} "tarvelo-graph, tarvelo-props and tarvelo-convert, the public header and the developer guide."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SectionFilter} $(DESC_Filter)
    !insertmacro MUI_DESCRIPTION_TEXT ${SectionTools} $(DESC_Tools)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; /NOTOOLS: the filter and the settings program alone (the choice a silent setup cannot click).
Function ApplyComponentOptions
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/NOTOOLS" $1
    ${IfNot} ${Errors}
        !insertmacro UnselectSection ${SectionTools}
    ${EndIf}
FunctionEnd

; Every file this setup may have written, and the folders when they are left empty: one list
; for the setup's roll-back and the uninstaller.
!macro RemoveInstalledFiles
    Delete "${SETTINGS_SHORTCUT}"
    Delete "$INSTDIR\TarveloResampler.ax"
    Delete "$X86Dir\TarveloResampler.ax"
    Delete "$INSTDIR\tarvelo-settings.exe"
    Delete "$INSTDIR\INSTALL.txt"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\DEVELOPING.md"
    Delete "$INSTDIR\tarvelo-graph.exe"
    Delete "$INSTDIR\tarvelo-props.exe"
    Delete "$INSTDIR\tarvelo-convert.exe"
    Delete "$INSTDIR\include\tarvelo\isonrelsetting.h"
    RMDir "$INSTDIR\include\tarvelo"
    RMDir "$INSTDIR\include"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$X86Dir"
    RMDir "$INSTDIR"
!macroend

Function RemoveFiles
    !insertmacro RemoveInstalledFiles
FunctionEnd

; The uninstaller

Section "un.Filter and tools" UnSectionFilter
    SectionIn RO
    !insertmacro RunRegsvr32 "x86" "/s /u" "$X86Dir\TarveloResampler.ax"
    ${If} ${RunningX64}
        !insertmacro RunRegsvr32 "x64" "/s /u" "$INSTDIR\TarveloResampler.ax"
    ${EndIf}
    !insertmacro RemoveInstalledFiles
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

; The key is in the description: in the list's narrow column its name would be cut.
Section /o "un.My settings" UnSectionSettings
    DeleteRegKey HKCU "${SETTINGS_KEY}"
    DeleteRegKey /ifempty HKCU "Software\Tarvelo"
SectionEnd

LangString DESC_UnFilter ${LANG_ENGLISH} "Unregisters the filter modules and removes them, the settings program, its Start-menu entry and the tools."
LangString DESC_UnSettings ${LANG_ENGLISH} "Your defaults for new filters, in HKCU\${SETTINGS_KEY}. Left unticked, they are kept for a later installation."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${UnSectionFilter} $(DESC_UnFilter)
    !insertmacro MUI_DESCRIPTION_TEXT ${UnSectionSettings} $(DESC_UnSettings)
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

Function un.onInit
    SetShellVarContext all
    ${If} ${RunningX64}
        SetRegView 64
    ${EndIf}
    ReadRegStr $X86Dir HKLM "${UNINSTALL_KEY}" "X86Location"
    ${If} $X86Dir == ""
        StrCpy $X86Dir $INSTDIR
    ${EndIf}
    ; /REMOVESETTINGS: the settings go too (the choice a silent uninstall cannot click).
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/REMOVESETTINGS" $1
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${UnSectionSettings}
    ${EndIf}
FunctionEnd
