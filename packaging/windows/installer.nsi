# The installer of velmo.exe for 64-bit Windows, made by make-installer beside it:
#
#   makensis -DVERSION=0.2.0 -DPROGRAM=path\to\velmo.exe -DOUTFILE=velmo-0.2.0-windows-x64.exe installer.nsi
#
#   velmo-VERSION-windows-x64.exe [/VERYSILENT | /S] [/SUPPRESSMSGBOXES] [/NORESTART] [/TRAY=window]
#
# The folder is $VELMO_INSTALL_PREFIX when it is set (`velmo update` sets it to the folder of
# an installed velmo.exe), else %LOCALAPPDATA%\Programs\Velmo for a user and
# %ProgramFiles%\Velmo when run elevated; it never asks for elevation itself. It writes
# velmo.exe and uninstall.exe there, puts the folder on the user's PATH and registers the
# uninstaller in the Apps list (the user's own, or the computer's when elevated). The new
# velmo.exe is written beside the old one and renamed into place: a velmo.exe that runs (the
# one that started an update ends within seconds) can be renamed, not written over. The exit
# code is 0 only when the new velmo.exe is in place; otherwise 2 and the old one stays.
# There is no desktop program for Windows: /TRAY= is taken and has nothing to start.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!ifndef VERSION | PROGRAM | OUTFILE
  !error "VERSION, PROGRAM and OUTFILE are given with -D"
!endif

!include FileFunc.nsh
!include LogicLib.nsh
!include StrFunc.nsh
!include WinMessages.nsh
${StrRep}
${UnStrRep}

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmo"
!define ENVIRONMENT_KEY "Environment"

Name "Velmo ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "Velmo ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var Elevated

!macro Refuse MESSAGE
  MessageBox MB_OK|MB_ICONSTOP "${MESSAGE}$\r$\nNothing was changed." /SD IDOK
  SetErrorLevel 2
  Quit
!macroend

# Whether this process holds administrators' rights (an elevated token), into $Elevated.
!macro FindElevation
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 == "Admin"
    StrCpy $Elevated 1
    SetShellVarContext all
  ${Else}
    StrCpy $Elevated 0
    SetShellVarContext current
  ${EndIf}
!macroend

# The user's PATH into $0: empty when there is none, "-" when it is longer than this
# installer's strings hold (NSIS would read it cut short or not at all, and writing it back
# would lose the rest).
!macro ReadUserPath
  ClearErrors
  ReadRegStr $0 HKCU "${ENVIRONMENT_KEY}" "Path"
  ${If} ${Errors}
    StrCpy $0 ""
    StrCpy $2 0
    ${Do}
      EnumRegValue $3 HKCU "${ENVIRONMENT_KEY}" $2
      ${If} $3 == ""
        ${ExitDo}
      ${EndIf}
      ${If} $3 == "Path"
        StrCpy $0 "-"
        ${ExitDo}
      ${EndIf}
      IntOp $2 $2 + 1
    ${Loop}
  ${EndIf}
  StrLen $2 "$0;$INSTDIR;"
  ${If} $2 >= ${NSIS_MAX_STRLEN}
    StrCpy $0 "-"
  ${EndIf}
!macroend

# The Linux installer's words for a silent run are taken as well as NSIS's own /S.
!macro TakeArguments
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/VERYSILENT" $R1
  ${IfNot} ${Errors}
    SetSilent silent
  ${EndIf}
!macroend

Function .onInit
  !insertmacro TakeArguments
  !insertmacro FindElevation
  ReadEnvStr $0 VELMO_INSTALL_PREFIX
  ${If} $0 != ""
    StrCpy $1 $0 1 1
    StrCpy $2 $0 2
    ${If} $1 != ":"
    ${AndIf} $2 != "\\"
      !insertmacro Refuse "The folder $\"$0$\" (VELMO_INSTALL_PREFIX) is not an absolute path."
    ${EndIf}
    StrCpy $INSTDIR $0
  ${ElseIf} $INSTDIR == ""
    ${If} $Elevated == 1
      StrCpy $INSTDIR "$PROGRAMFILES64\Velmo"
    ${Else}
      StrCpy $INSTDIR "$LOCALAPPDATA\Programs\Velmo"
    ${EndIf}
  ${EndIf}
FunctionEnd

# Renames the new velmo.exe over the old one, retrying for ten seconds while the old one
# cannot be moved; on failure the old one is put back.
Function PutProgramInPlace
  StrCpy $R9 0
  ${Do}
    Delete "$INSTDIR\velmo.exe.old"
    ClearErrors
    ${If} ${FileExists} "$INSTDIR\velmo.exe"
      Rename "$INSTDIR\velmo.exe" "$INSTDIR\velmo.exe.old"
    ${EndIf}
    ${IfNot} ${Errors}
      Rename "$INSTDIR\velmo.exe.new" "$INSTDIR\velmo.exe"
      ${IfNot} ${Errors}
        Delete "$INSTDIR\velmo.exe.old"  # still running: the next install removes it
        Return
      ${EndIf}
      Rename "$INSTDIR\velmo.exe.old" "$INSTDIR\velmo.exe"
    ${EndIf}
    IntOp $R9 $R9 + 1
    ${If} $R9 >= 50
      Delete "$INSTDIR\velmo.exe.new"
      !insertmacro Refuse "$INSTDIR\velmo.exe could not be replaced."
    ${EndIf}
    Sleep 200
  ${Loop}
FunctionEnd

Section "Velmo"
  ClearErrors
  CreateDirectory "$INSTDIR"
  SetOutPath "$INSTDIR"
  File "/oname=velmo.exe.new" "${PROGRAM}"
  ${If} ${Errors}
    Delete "$INSTDIR\velmo.exe.new"
    !insertmacro Refuse "velmo.exe could not be written into $INSTDIR."
  ${EndIf}
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} ${Errors}
    Delete "$INSTDIR\velmo.exe.new"
    !insertmacro Refuse "The uninstaller could not be written into $INSTDIR."
  ${EndIf}
  Call PutProgramInPlace

  # The user's PATH, unless it names the folder already.
  !insertmacro ReadUserPath
  ${If} $0 == "-"
    DetailPrint "The user's PATH is too long to be changed here; $INSTDIR is not added to it."
  ${ElseIf} $0 == ""
    WriteRegExpandStr HKCU "${ENVIRONMENT_KEY}" "Path" "$INSTDIR"
  ${Else}
    ${StrRep} $1 ";$0;" ";$INSTDIR;" ""
    ${If} $1 == ";$0;"
      WriteRegExpandStr HKCU "${ENVIRONMENT_KEY}" "Path" "$0;$INSTDIR"
    ${EndIf}
  ${EndIf}
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=500

  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "Velmo"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "Velmo"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velmo.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
  ${IfNot} ${FileExists} "$INSTDIR\velmo.exe"
    !insertmacro Refuse "$INSTDIR\velmo.exe is missing."
  ${EndIf}
SectionEnd

Function un.onInit
  !insertmacro TakeArguments
  !insertmacro FindElevation
  # An install made elevated is in the computer's Apps list; the uninstaller finds its own.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    SetShellVarContext current
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Delete "$INSTDIR\velmo.exe"
  Delete "$INSTDIR\velmo.exe.old"
  Delete "$INSTDIR\velmo.exe.new"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  !insertmacro ReadUserPath
  ${UnStrRep} $1 ";$0;" ";$INSTDIR;" ";"
  ${If} $0 != "-"
  ${AndIf} $1 != ";$0;"
    StrCpy $1 $1 "" 1
    StrCpy $1 $1 -1
    ${If} $1 == ""
      DeleteRegValue HKCU "${ENVIRONMENT_KEY}" "Path"
    ${Else}
      WriteRegExpandStr HKCU "${ENVIRONMENT_KEY}" "Path" "$1"
    ${EndIf}
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=500
  ${EndIf}

  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd
