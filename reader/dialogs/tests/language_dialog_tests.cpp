// The dialogs in each language: every word a dialog shows (its title, buttons, labels, check
// and radio boxes, list headers and choices) is in the interface's script, with the names of
// file formats, of the product and of the books' metadata elements the only Latin words of the
// Korean interface.
#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "reader/dialogs/annotation_list_dlg.h"
#include "reader/dialogs/bookmark_dlg.h"
#include "reader/dialogs/download_dlg.h"
#include "reader/dialogs/export_dlg.h"
#include "reader/dialogs/export_option_dlg.h"
#include "reader/dialogs/find_in_files_dlg.h"
#include "reader/dialogs/goto_page_dlg.h"
#include "reader/dialogs/image_size_dlg.h"
#include "reader/dialogs/meta_search_dlg.h"
#include "reader/dialogs/page_range_dlg.h"
#include "reader/dialogs/small_dialogs.h"
#include "reader/dialogs/toc_dlg.h"
#include "res/resource_library.h"
#include "testing/wx_window_test_support.h"

namespace {

// Builds the dialogs under one interface language at a time and examines the script of the texts
// they show. A test first makes a resource library active, then creates each dialog from a table
// of factories, shows it, gathers its texts by walking the window tree, and splits them into Latin
// words and a Hangul flag. The library must be active before a factory runs, because the dialogs
// are meant to take their words from it. The active library is shared by the whole process, so
// each test selects its own.
void UseLibrary(const std::string& name) {
    // Without the variable, the library is looked for in the current directory.
    const char* bin = std::getenv("QUORVANE_BIN_DIR");
    res::SetActive(res::ResourceLibrary::Load(name, bin ? bin : "."));
    // ASSERT_TRUE returns from the enclosing function without a value, so this helper has to stay
    // void.
    ASSERT_TRUE(res::Active()) << name;
}

// Every text of `window` and its children that the user reads; typed values are left out.
void CollectTexts(wxWindow* window, std::vector<std::string>& out) {
    // This test stands apart from the chain below, so a dialog adds its title and still has its
    // children walked.
    if (auto* dialog = dynamic_cast<wxDialog*>(window))
        out.push_back(dialog->GetTitle().utf8_string());
    // The order of the casts matters. These classes are controls too, and on some platforms
    // wxComboBox derives from wxChoice, so a later place in the chain would collect what the user
    // typed.
    if (dynamic_cast<wxTextCtrl*>(window) || dynamic_cast<wxComboBox*>(window)) {
        // the user's own text
    } else if (auto* choice = dynamic_cast<wxChoice*>(window)) {
        for (unsigned i = 0; i < choice->GetCount(); ++i)
            out.push_back(choice->GetString(i).utf8_string());
    } else if (auto* list = dynamic_cast<wxListCtrl*>(window)) {
        // Columns exist just in report view; in other views the condition fails at once and the
        // list adds nothing.
        for (int i = 0; list->InReportView() && i < list->GetColumnCount(); ++i) {
            wxListItem column;
            // The mask tells GetColumn which fields to fill; the text is not requested without it.
            column.SetMask(wxLIST_MASK_TEXT);
            list->GetColumn(i, column);
            out.push_back(column.GetText().utf8_string());
        }
    } else if (auto* control = dynamic_cast<wxControl*>(window)) {
        out.push_back(control->GetLabel().utf8_string());
    }
    // Children are visited whatever branch was taken above, so controls nested in panels are found
    // too.
    for (wxWindow* child : window->GetChildren()) CollectTexts(child, out);
}

bool IsHangul(unsigned code) {
    // The first range is the composed syllables and the second the compatibility jamo, the single
    // letters. Other code points, such as the conjoining jamo at 0x1100, do not count.
    return (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0x3131 && code <= 0x318E);
}

// The Latin words of `text` (two letters or more), and whether it holds Hangul.
std::vector<std::string> LatinWords(const std::string& text, bool& hangul) {
    // The flag is set to true when Hangul is found but is never cleared here, so the caller must
    // start it at false.
    std::vector<std::string> words;
    std::string word;
    // Widening first lets a Hangul syllable be compared as one code; in UTF-8 it takes three
    // bytes.
    const std::wstring wide = wxString::FromUTF8(text).ToStdWstring();
    for (wchar_t c : wide) {
        if (IsHangul(static_cast<unsigned>(c))) hangul = true;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            word += static_cast<char>(c);
            continue;
        }
        // Single letters are dropped so that a shortcut mark does not count as a word: "PDF(&O)"
        // yields PDF alone.
        if (word.size() >= 2) words.push_back(word);
        word.clear();
    }
    // A word that ends the text has no separator after it to trigger the push in the loop.
    if (word.size() >= 2) words.push_back(word);
    return words;
}

// Holds a function instead of a finished dialog, so that construction waits until the language is
// chosen and one dialog exists at a time. The name labels failures.
struct DialogCase {
    const char* name;
    std::function<std::unique_ptr<wxDialog>()> make;
};

std::vector<DialogCase> Dialogs() {
    // An opener that returns no document, for the two search dialogs that require one. The
    // factories capture it by copy, since they outlive this function.
    auto noOpen = [](const std::string&) -> IViewerDocument* { return nullptr; };
    return {
        {"export options",
         [] { return std::make_unique<CExportOptionDlg>(nullptr, 12, 1, false); }},
        {"largest side", [] { return std::make_unique<CNumberDlg>(nullptr); }},
        {"export progress",
         [] { return std::make_unique<CExportDlg>(nullptr, nullptr, ExportSettings{}); }},
        {"picture size", [] { return std::make_unique<CImageSizeDlg>(nullptr, 4000, 3000); }},
        {"page picture", [] { return std::make_unique<CPageImageSaveDlg>(nullptr); }},
        {"find in files", [noOpen] { return std::make_unique<CFindInFilesDlg>(nullptr, noOpen); }},
        {"metadata search", [noOpen] { return std::make_unique<CMetaSearchDlg>(nullptr, noOpen); }},
        {"annotation list", [] { return std::make_unique<CAnnotationListDlg>(nullptr, nullptr); }},
        {"bookmark", [] { return std::make_unique<CBookmarkDlg>(2, nullptr); }},
        {"contents", [] { return std::make_unique<CTOCDlg>(nullptr); }},
        {"go to page", [] { return std::make_unique<CGoToPageDlg>(nullptr); }},
        {"page range", [] { return std::make_unique<CPageRangeDlg>(nullptr); }},
        {"download", [] { return std::make_unique<CDownloadDlg>(nullptr); }},
        {"information topics", [] { return std::make_unique<CInfoTopicDlg>(nullptr); }},
        {"zoom", [] { return std::make_unique<CZoomDlg>(nullptr); }},
    };
}

}  // namespace

TEST(DialogLanguage, TheKoreanInterfaceShowsNoEnglishWords) {
    UseLibrary("Resource2DKOR");
    // Names that stay as they are in every language.
    static const std::set<std::string> kNames = {"JPEG", "BMP", "PNG",      "PDF",
                                                 "vask", "KVR", "Quorvane", "Reader"};
    for (const DialogCase& c : Dialogs()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<wxDialog> dialog = c.make();
        dialog->Show();
        std::vector<std::string> texts;
        CollectTexts(dialog.get(), texts);
        // Guards against an empty pass: if the walk found almost nothing, the word checks below
        // would succeed without checking anything.
        EXPECT_GT(texts.size(), 2u);
        bool anyHangul = false;
        for (const std::string& text : texts) {
            // The metadata elements are chosen by their names in the book ("dc:title").
            if (text.rfind("dc:", 0) == 0) continue;
            // Fresh for each text, because LatinWords can only turn it on.
            bool hangul = false;
            // The call runs once, before the first word is looked at, so the flag is also set for
            // texts without Latin words. Names must match in case as well: "Pdf" would fail.
            for (const std::string& word : LatinWords(text, hangul))
                EXPECT_TRUE(kNames.count(word)) << "\"" << word << "\" in \"" << text << "\"";
            anyHangul = anyHangul || hangul;
        }
        // Labels made of digits or permitted names alone would pass the word check, so at least
        // one text must hold Hangul.
        EXPECT_TRUE(anyHangul) << "no Korean text at all";
        dialog->Hide();
    }
}

TEST(DialogLanguage, TheEnglishInterfaceShowsNoKorean) {
    UseLibrary("Resource2DENG");
    for (const DialogCase& c : Dialogs()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<wxDialog> dialog = c.make();
        dialog->Show();
        std::vector<std::string> texts;
        CollectTexts(dialog.get(), texts);
        for (const std::string& text : texts) {
            bool hangul = false;
            // Called for the flag; the returned words are ignored, as Latin text is expected here.
            LatinWords(text, hangul);
            EXPECT_FALSE(hangul) << text;
        }
        dialog->Hide();
    }
}
