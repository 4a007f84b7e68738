#pragma once
// The main frame's annotation commands on the active document: save into the book, export
// to an annotation file, import one.
class wxWindow;

constexpr int ID_SAVE_ANNOTATIONS = 32847;
constexpr int ID_EXPORT_ANNOTATIONS = 32863;
constexpr int ID_IMPORT_ANNOTATIONS = 32864;

void OnSaveAnnotationsCommand();
void OnExportAnnotationsCommand();
// The open dialog, then the import; a failure is shown with its code.
void OnImportAnnotationsCommand(wxWindow* owner);
// Binds the three commands on the frame.
void BindAnnotationCommands(wxWindow* frame);
