#pragma once
// The main frame's annotation-file commands on the active document: export (32863) and
// import (32864).
class wxWindow;

void OnExportAnnotationsCommand();
// The open dialog, then the import; a failure is shown with its code.
void OnImportAnnotationsCommand(wxWindow* owner);
