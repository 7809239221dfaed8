; The Windows installer of the Tarvelo Audio Resampler: both filter modules, registered each
; with the regsvr32 of its own architecture, an Uninstall entry, and the tools and developer
; files as an optional component. Built on Linux by scripts/installer:
;   makensis -DVERSION=x.y.z -DX86_DIR=... -DX64_DIR=... -DDOC_DIR=... -DOUTFILE=... installer.nsi
; X86_DIR and X64_DIR hold TarveloResampler.ax and the tools of each architecture; DOC_DIR
; holds INSTALL.txt, DEVELOPING.md and include/tarvelo/isonrelsetting.h.
;
; Layout: on 64-bit Windows the x64 module goes to $INSTDIR (by default the 64-bit Program
; Files' "Tarvelo Audio Resampler") and the x86 module to the 32-bit Program Files' folder of
; the same name, or to $INSTDIR\x86 when /D= names another folder; on 32-bit Windows only the
; x86 module is installed, to $INSTDIR. A failed registration undoes everything and ends the
; setup with exit status 3; its message is also written to "$TEMP\Tarvelo Audio Resampler
; setup.log", so a silent setup (/S) can be diagnosed.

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

!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "This will install ${PRODUCT} ${VERSION}, a DirectShow filter that converts PCM audio between sample rates, sample formats and channel counts.$\r$\n$\r$\nThe filter is registered for 32-bit programs and, on 64-bit Windows, for 64-bit programs. Programs add it to their graphs by its class id.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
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
    ; Over an existing installation: upgrade it where it is, unless /D= says otherwise.
    ${If} $INSTDIR == "$PROGRAMFILES64\${PRODUCT}"
        ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
        ${If} $0 != ""
            StrCpy $INSTDIR $0
        ${EndIf}
    ${EndIf}
FunctionEnd

; The x86 folder follows $INSTDIR as chosen on the directory page or by /D=.
Function ChooseX86Dir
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

Section "Filter (required)" SectionFilter
    SectionIn RO
    Call ChooseX86Dir
    StrCpy $Registered ""
    ${If} ${RunningX64}
        SetOutPath "$INSTDIR"
        File "/oname=TarveloResampler.ax" "${X64_DIR}\TarveloResampler.ax"
    ${EndIf}
    SetOutPath "$X86Dir"
    File "/oname=TarveloResampler.ax" "${X86_DIR}\TarveloResampler.ax"
    SetOutPath "$INSTDIR"
    File "/oname=INSTALL.txt" "${DOC_DIR}\INSTALL.txt"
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

LangString DESC_Filter ${LANG_ENGLISH} "The filter modules, registered for 32-bit and 64-bit programs."
LangString DESC_Tools ${LANG_ENGLISH} "tarvelo-graph, tarvelo-props and tarvelo-convert, the public header and the developer guide."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SectionFilter} $(DESC_Filter)
    !insertmacro MUI_DESCRIPTION_TEXT ${SectionTools} $(DESC_Tools)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; Every file this setup may have written, and the folders when they are left empty.
Function RemoveFiles
    Delete "$INSTDIR\TarveloResampler.ax"
    Delete "$X86Dir\TarveloResampler.ax"
    Delete "$INSTDIR\INSTALL.txt"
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
FunctionEnd

; The uninstaller

Section "un.Filter and tools" UnSectionFilter
    SectionIn RO
    !insertmacro RunRegsvr32 "x86" "/s /u" "$X86Dir\TarveloResampler.ax"
    ${If} ${RunningX64}
        !insertmacro RunRegsvr32 "x64" "/s /u" "$INSTDIR\TarveloResampler.ax"
    ${EndIf}
    Delete "$INSTDIR\TarveloResampler.ax"
    Delete "$X86Dir\TarveloResampler.ax"
    Delete "$INSTDIR\INSTALL.txt"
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
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.My settings (HKCU\${SETTINGS_KEY})" UnSectionSettings
    DeleteRegKey HKCU "${SETTINGS_KEY}"
    DeleteRegKey /ifempty HKCU "Software\Tarvelo"
SectionEnd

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
