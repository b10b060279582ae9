; The small installer that the main job inspects when it is given no file.
Unicode true
Name "Tarnsight Sample"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Tarnsight Sample"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

VIProductVersion "1.0.0.0"
VIAddVersionKey "ProductName" "Tarnsight Sample"
VIAddVersionKey "CompanyName" "Tarnsight"
VIAddVersionKey "FileVersion" "1.0.0.0"
VIAddVersionKey "ProductVersion" "1.0.0"
VIAddVersionKey "FileDescription" "Tarnsight Sample Setup"
VIAddVersionKey "LegalCopyright" "Tarnsight"

Section "Main"
  SetOutPath "$INSTDIR"
  File "/oname=readme.txt" "${__FILEDIR__}\installer.nsi"
  WriteRegStr HKLM "Software\Tarnsight Sample" "InstallDir" "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\Tarnsight Sample.lnk" "$INSTDIR\readme.txt"
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\readme.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "Software\Tarnsight Sample"
SectionEnd
