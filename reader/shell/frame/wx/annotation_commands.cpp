/*
 * Runs the export and import of annotations on the active document; with none open, both do
 * nothing. Export is left whole to the document. Import asks for a file, hands its path to the
 * document and turns the returned code into one message box over the given frame.
 */
#include "reader/shell/frame/wx/annotation_commands.h"

#include <wx/filedlg.h>
#include <wx/window.h>

#include "reader/common/reader_log.h"
#include "reader/document/annotation_xml.h"
#include "reader/document/reading_time.h"
#include "reader/document/viewer_doc.h"
#include "reader/ui/message_box.h"
#include "reader/shell/app/wx/viewer_app.h"
#include "res/resource_library.h"
#include "res/text_format.h"

namespace {

constexpr int IDS_IMPORT_TITLE = 61631;
constexpr int IDS_IMPORT_FAILED = 61634;
constexpr int IDS_IMPORT_TOO_LARGE = 61766;
constexpr int IDS_IMPORT_DONE = 40100;  // "%s": the file's name
constexpr const char* kAnnotationFilter = "Quorvane Annotation File(*.kva)|*.kva";

C2DViewerDoc* ActiveDocument() { return wxGetApp().m_docManager.ActiveDocument(); }

}  // namespace

void OnExportAnnotationsCommand() {
    if (C2DViewerDoc* doc = ActiveDocument()) doc->ExportAnnotations();
}

void OnImportAnnotationsCommand(wxWindow* frame) {
    C2DViewerDoc* doc = ActiveDocument();
    if (!doc) return;
    wxFileDialog dialog(frame, wxString::FromUTF8(res::LoadString(IDS_IMPORT_TITLE)), wxEmptyString, wxEmptyString,
                        kAnnotationFilter, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return;
    const std::string path = dialog.GetPath().utf8_string();
    const int result = doc->ImportAnnotations(path);
    LogPrintf("annotations imported from %s: %d", path.c_str(), result);
    // Tested ahead of the general failure below, so this case gets its own text instead of one
    // built around the code.
    if (result == kAnnotationFileTooLarge) {
        DoMessageBox(res::LoadString(IDS_IMPORT_TOO_LARGE), MB_ICONEXCLAMATION, frame);
        return;
    }
    if (result < 0) {
        DoMessageBox(FormatResourceInts(res::LoadString(IDS_IMPORT_FAILED), {result}), MB_ICONEXCLAMATION, frame);
        return;
    }
    // Reached with a result of 0 as well as above it. The callback may be unset, hence the test
    // before the call.
    if (doc->m_onChanged) doc->m_onChanged();
    // "/books/a.kva" gives "a.kva"; without a slash, npos + 1 wraps to 0 and the whole path stays.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    DoMessageBox(res::FormatString(IDS_IMPORT_DONE, "The annotations of %s were added to the book.", {name}),
                 MB_OK | MB_ICONINFORMATION, frame);
}
