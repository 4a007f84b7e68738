// The annotation list, contents and go-to-page dialogs as windows over a book in memory,
// driven by their control ids; message boxes are answered as they come up.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/generic/msgdlgg.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <functional>
#include <map>

#include "reader/dialogs/annotation_list_dlg.h"
#include "reader/dialogs/bookmark_dlg.h"
#include "reader/dialogs/goto_page_dlg.h"
#include "reader/dialogs/toc_dlg.h"
#include "reader/document/fake/fake_document.h"
#include "reader/document/tests/doc_test_support.h"
#include "reader/document/viewer_doc.h"
#include "reader/ui/menu_button.h"
#include "reader/ui/shell_controls.h"
#include "res/resource_library.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/wx_window_test_support.h"

namespace {

using namespace std::chrono_literals;
using wintest::PumpUntil;
using wintest::Settle;

void UseEnglish() {
    const char* bin = std::getenv("QUORVANE_BIN_DIR");
    res::SetActive(res::ResourceLibrary::Load("Resource2DENG", bin ? bin : "."));
    ASSERT_TRUE(res::Active());
}

// Answers every message box that comes up with `answer`, keeping what each said.
class BoxAnswerer : public wxTimer {
public:
    explicit BoxAnswerer(int answer) : m_answer(answer) { Start(20); }
    void Notify() override {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* box = dynamic_cast<wxGenericMessageDialog*>(w); box && box->IsModal()) {
                texts.push_back(box->GetMessage().utf8_string());
                captions.push_back(box->GetTitle().utf8_string());
                box->EndModal(m_answer);
            }
    }
    std::vector<std::string> texts, captions;

private:
    int m_answer;
};

void Press(wxWindow* dialog, int id) {
    wxCommandEvent press(wxEVT_BUTTON, id);
    press.SetEventObject(dialog->FindWindow(id));
    dialog->GetEventHandler()->ProcessEvent(press);
}

void Tick(wxWindow* dialog, int id, bool on) {
    auto* box = static_cast<wxCheckBox*>(dialog->FindWindow(id));
    box->SetValue(on);
    wxCommandEvent click(wxEVT_CHECKBOX, id);
    click.SetEventObject(box);
    click.SetInt(on);
    box->GetEventHandler()->ProcessEvent(click);
}

std::vector<std::string> ListLines(wxListCtrl* list) {
    std::vector<std::string> out;
    for (long i = 0; i < list->GetItemCount(); ++i) {
        wxListItem item;
        item.SetId(i);
        item.SetMask(wxLIST_MASK_IMAGE);
        list->GetItem(item);
        out.push_back((list->GetItemText(i, 0) + "|" + list->GetItemText(i, 1) + "|" + list->GetItemText(i, 2)).utf8_string() +
                      "|" + std::to_string(item.GetImage()));
    }
    return out;
}

void SelectOnly(wxListCtrl* list, long row) {
    for (long i = 0; i < list->GetItemCount(); ++i)
        list->SetItemState(i, i == row ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
    // The dialog's buttons follow the selection.
    EXPECT_TRUE(Settle());
}

long RowWith(wxListCtrl* list, const std::string& kind, const std::string& page) {
    for (long i = 0; i < list->GetItemCount(); ++i)
        if (list->GetItemText(i, 0).utf8_string() == kind && list->GetItemText(i, 1).utf8_string() == page) return i;
    return -1;
}

void ClickHeader(wxListCtrl* list, int column) {
    wxListEvent click(wxEVT_LIST_COL_CLICK, list->GetId());
    click.SetColumn(column);
    click.SetEventObject(list);
    list->GetEventHandler()->ProcessEvent(click);
    EXPECT_TRUE(Settle());
}

std::string Column(wxListCtrl* list, int column) {
    std::string out;
    for (long i = 0; i < list->GetItemCount(); ++i) out += list->GetItemText(i, column).utf8_string() + ",";
    return out;
}

// A book of 12 pages: three bookmarks on page 4, memos on pages 0 and 9, highlighter strokes
// on pages 1 and 9 (two), underlines on pages 2 and 3, a pen stroke on page 5.
void Annotate(FakeDocument& doc) {
    const auto add = [&](int type, int page) {
        CAnnotation* a = doc.AddAnnotation(type);
        a->m_nPage = static_cast<int16_t>(page);
        return a;
    };
    static_cast<CBookmarkAnnotation*>(add(ANNOT_BOOKMARK, 4))->SetText(u"Maps");
    static_cast<CBookmarkAnnotation*>(add(ANNOT_BOOKMARK, 4))->SetText(u"Rivers");
    add(ANNOT_BOOKMARK, 4);
    static_cast<CMemoAnnotation*>(add(ANNOT_MEMO, 9))->m_strText = u"check the date";
    static_cast<CMemoAnnotation*>(add(ANNOT_MEMO, 0))->m_strText = u"Cover note";
    add(ANNOT_LIGHTPEN, 9);
    add(ANNOT_LIGHTPEN, 1);
    add(ANNOT_LIGHTPEN, 9);
    add(ANNOT_LINE, 3);
    add(ANNOT_LINE, 2);
    add(ANNOT_SCRIBBLE, 5);
}

int CountOf(const FakeDocument& doc, int type) {
    int n = 0;
    for (const auto& a : doc.GetAnnotations()) n += a->m_type == type;
    return n;
}

}  // namespace

// One session of the annotation list: rows and icons, a filter, sorting, Go to, Delete with
// No and with Yes, Ctrl+A and the Delete key.
TEST(AnnotationListDialog, ListsFiltersSortsVisitsAndDeletes) {
    UseEnglish();
    FakeDocument doc(12);
    Annotate(doc);
    auto* dlg = new CAnnotationListDlg(&doc, nullptr);
    dlg->Show();
    // The list is filled and fitted as the dialog is made; the shot below waits for its paint.
    ASSERT_TRUE(PumpUntil([&] { return wintest::ShownOnDisplay(dlg); }, 10s));
    wxListCtrl* list = dlg->List();
    EXPECT_EQ(ListLines(list), (std::vector<std::string>{
                                   "Highlighter|2|1 mark(s)|3", "Highlighter|10|2 mark(s)|3", "Underline|3|1 mark(s)|2",
                                   "Underline|4|1 mark(s)|2", "Pen|6|1 mark(s)|4", "Bookmark|5|Maps|0",
                                   "Memo|1|Cover note|1", "Memo|10|check the date|1"}));
    // No column cuts its texts: each is as wide as its widest text (the kind's with its icon).
    for (int c = 0; c < 3; ++c)
        for (long i = 0; i < list->GetItemCount(); ++i)
            EXPECT_GE(list->GetColumnWidth(c), list->GetTextExtent(list->GetItemText(i, c)).x + (c == 0 ? 20 : 0))
                << "column " << c << " row " << i;
    EXPECT_FALSE(dlg->FindWindow(IDC_ANNOTLIST_GOTO)->IsEnabled());
    EXPECT_FALSE(dlg->FindWindow(IDC_ANNOTLIST_DELETE)->IsEnabled());
    for (int id = IDC_ANNOTLIST_ALL; id <= IDC_ANNOTLIST_SCRIBBLE; ++id)
        EXPECT_TRUE(static_cast<wxCheckBox*>(dlg->FindWindow(id))->GetValue()) << id;

    // Each row's icon, at the row's left end, shows its kind's colour and no other kind's
    // (the colours the icon strip is drawn with), by the image index the row has.
    const uint32_t kindColours[] = {0xC82828, 0xF6D650, 0x2850C8, 0x78DC3C, 0x8C3CAA};
    const auto near = [](uint32_t a, uint32_t b) {
        int d = 0;
        for (int shift : {0, 8, 16}) d += std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
        return d <= 24;
    };
    wxRect first;
    ASSERT_TRUE(list->GetItemRect(0, first));
    gfx::Image shot;
    ASSERT_TRUE(wintest::PumpUntil([&] {
        shot = wintest::Shot(list);
        for (int x = first.x; x < first.x + 24; ++x)
            for (int y = first.y; y < first.GetBottom(); ++y)
                if (near(gfx::rgb_of(shot.pixel(x, y)), kindColours[kListImageLightPen])) return true;
        return false;
    }, std::chrono::seconds(15)));
    for (long row = 0; row < list->GetItemCount(); ++row) {
        wxRect rect;
        ASSERT_TRUE(list->GetItemRect(row, rect));
        wxListItem item;
        item.SetId(row);
        item.SetMask(wxLIST_MASK_IMAGE);
        list->GetItem(item);
        int counts[5] = {};
        for (int x = rect.x; x < rect.x + 24; ++x)
            for (int y = rect.y; y < rect.GetBottom(); ++y)
                for (int k = 0; k < 5; ++k) counts[k] += near(gfx::rgb_of(shot.pixel(x, y)), kindColours[k]);
        for (int k = 0; k < 5; ++k) {
            if (k == item.GetImage()) EXPECT_GE(counts[k], 8) << "row " << row << " lacks its icon";
            else EXPECT_EQ(counts[k], 0) << "row " << row << " shows kind " << k;
        }
    }

    // The highlighter off while "all" is on: "all" goes off, those rows go.
    Tick(dlg, IDC_ANNOTLIST_LIGHTPEN, false);
    EXPECT_FALSE(static_cast<wxCheckBox*>(dlg->FindWindow(IDC_ANNOTLIST_ALL))->GetValue());
    EXPECT_EQ(RowWith(list, "Highlighter", "2"), -1);
    EXPECT_EQ(list->GetItemCount(), 6);
    Tick(dlg, IDC_ANNOTLIST_ALL, true);
    EXPECT_EQ(list->GetItemCount(), 8);

    // Two clicks on the page header: up, then down, by number.
    ClickHeader(list, 1);
    EXPECT_EQ(Column(list, 1), "1,2,3,4,5,6,10,10,");
    ClickHeader(list, 1);
    EXPECT_EQ(Column(list, 1), "10,10,6,5,4,3,2,1,");

    // Go to: a memo row goes to the memo's page, a page row to its page; the dialog stays.
    doc.ClearRecords();
    SelectOnly(list, RowWith(list, "Memo", "1"));
    EXPECT_TRUE(dlg->FindWindow(IDC_ANNOTLIST_GOTO)->IsEnabled());
    Press(dlg, IDC_ANNOTLIST_GOTO);
    SelectOnly(list, RowWith(list, "Pen", "6"));
    Press(dlg, IDC_ANNOTLIST_GOTO);
    ASSERT_EQ(doc.Navigations().size(), 2u);
    EXPECT_EQ(doc.Navigations()[0].command, kCmdGotoPage);
    EXPECT_EQ(doc.Navigations()[0].value, 0);
    EXPECT_EQ(doc.Navigations()[1].value, 5);
    EXPECT_TRUE(dlg->IsShown());

    // Delete on the bookmark row: No keeps all three, Yes removes all three.
    SelectOnly(list, RowWith(list, "Bookmark", "5"));
    {
        BoxAnswerer no(wxID_NO);
        Press(dlg, IDC_ANNOTLIST_DELETE);
        ASSERT_EQ(no.texts.size(), 1u);
        EXPECT_EQ(no.texts[0], res::LoadString(61535));
    }
    EXPECT_EQ(CountOf(doc, ANNOT_BOOKMARK), 3);
    const int refreshes = doc.RefreshCount();
    {
        BoxAnswerer yes(wxID_YES);
        Press(dlg, IDC_ANNOTLIST_DELETE);
        EXPECT_EQ(yes.texts.size(), 1u);
    }
    EXPECT_EQ(CountOf(doc, ANNOT_BOOKMARK), 0);
    EXPECT_GT(doc.RefreshCount(), refreshes) << "the view shows the change";
    EXPECT_EQ(RowWith(list, "Bookmark", "5"), -1);
    EXPECT_FALSE(dlg->FindWindow(IDC_ANNOTLIST_DELETE)->IsEnabled());

    // Ctrl+A (from the list) selects every row; the Delete key deletes them after Yes.
    const auto key = [&](int code, bool control) {
        wxKeyEvent press(wxEVT_CHAR_HOOK);
        press.m_keyCode = code;
        press.m_controlDown = control;
        press.SetEventObject(list);
        dlg->GetEventHandler()->ProcessEvent(press);
    };
    key('A', true);
    EXPECT_TRUE(Settle());
    EXPECT_EQ(list->GetSelectedItemCount(), list->GetItemCount());
    EXPECT_FALSE(dlg->FindWindow(IDC_ANNOTLIST_GOTO)->IsEnabled());
    EXPECT_TRUE(dlg->FindWindow(IDC_ANNOTLIST_DELETE)->IsEnabled());
    {
        BoxAnswerer yes(wxID_YES);
        key(WXK_DELETE, false);
    }
    // Once the answerer has stopped: its ticks would never let the program settle.
    EXPECT_TRUE(Settle());
    EXPECT_EQ(doc.GetAnnotationCount(), 0);
    EXPECT_EQ(list->GetItemCount(), 0);
    dlg->Destroy();
    EXPECT_TRUE(Settle());
}

// A right-to-left book in the spread view counts pages from the other end: Go to on the
// stroke of page 2 asks for view page 7 with 10 pages and with 9 (the filler page leads).
TEST(AnnotationListDialog, GoToInARightToLeftSpreadAsksForTheMirroredPage) {
    UseEnglish();
    for (const int total : {10, 9}) {
        SCOPED_TRACE(total);
        FakeDocument doc(total, tagSIZE{600, 800}, false);
        doc.SetViewMode(1);
        doc.AddAnnotation(ANNOT_SCRIBBLE)->m_nPage = 2;
        auto* dlg = new CAnnotationListDlg(&doc, nullptr);
        SelectOnly(dlg->List(), 0);
        Press(dlg, IDC_ANNOTLIST_GOTO);
        ASSERT_EQ(doc.Navigations().size(), 1u);
        EXPECT_EQ(doc.Navigations()[0].value, 7);
        dlg->Destroy();
    }
    EXPECT_TRUE(Settle());
}

namespace {

// Contents 1, 2, 3, 2, 1; the anchor "nowhere" is on no page.
void Contents(FakeDocument& doc) {
    doc.SetTOC({{1, u"Part one", u"p1"}, {2, u"Chapter 1", u"c1"}, {3, u"Section 1.1", u"s11"},
                {2, u"Chapter 2", u"nowhere"}, {1, u"Part two", std::u16string(u"p2\0", 3)}});  // stored with its zero
    PageAnchorMap anchors;
    const auto anchor = [&](int page, const char* name) {
        auto a = std::make_unique<CPageAnchor>();
        a->m_nPage = page;
        a->m_strName = name;
        anchors[page].push_back(std::move(a));
    };
    anchor(1, "p1");
    anchor(2, "c1");
    anchor(3, "s11");
    anchor(8, "p2");
    doc.SetAnchors(std::move(anchors));
}

}  // namespace

// One session of the contents dialog: the tree, OK disabled at first, a double click on an
// entry with entries under it stays put, on a leaf it goes there and the dialog stays, a
// missing anchor is reported and the dialog stays, OK on a found entry goes there and closes.
TEST(ContentsDialog, BuildsTheTreeGoesToEntriesOnADoubleClickStayingOpenAndClosesOnOK) {
    UseEnglish();
    FakeDocument doc(12);
    Contents(doc);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Reader", wxPoint(300, 200), wxSize(800, 600));
    frame->Show();
    // The dialog is centred over the main window where the display has put it.
    ASSERT_TRUE(PumpUntil([&] { return wintest::ShownOnDisplay(frame); }, 10s));
    ASSERT_TRUE(Settle());
    CTOCDlg dlg(frame);
    dlg.SetDocument(&doc);
    wxRect placed, okRect, cancelRect, treeRect;
    wxSize client;
    int step = 0;
    bool okAtFirst = true, stayed = false, stayedAfterMissing = false;
    wxSize size;
    std::vector<std::string> boxes;
    std::vector<std::pair<int, int>> navigations;  // (step, page)
    BoxAnswerer answerer(wxID_OK);
    wxTimer driver;
    driver.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!dlg.IsModal() || step > 5) return;
        CNotifyTreeCtrl* tree = dlg.Tree();
        const auto activate = [&](size_t entry) {
            wxTreeEvent e(wxEVT_TREE_ITEM_ACTIVATED, tree, dlg.ItemOf(entry));
            tree->GetEventHandler()->ProcessEvent(e);
        };
        switch (step++) {
            case 0:
                okAtFirst = dlg.FindWindow(wxID_OK)->IsEnabled();
                size = dlg.GetSize();
                placed = dlg.GetScreenRect();
                client = dlg.GetClientSize();
                okRect = dlg.FindWindow(wxID_OK)->GetRect();
                cancelRect = dlg.FindWindow(wxID_CANCEL)->GetRect();
                treeRect = tree->GetRect();
                activate(1);  // Chapter 1 has a section under it
                break;
            case 1:
                activate(2);  // Section 1.1
                break;
            case 2:
                stayed = dlg.IsModal();
                tree->SelectItem(dlg.ItemOf(3));  // Chapter 2: its anchor is on no page
                break;
            case 3:
                Press(&dlg, wxID_OK);
                break;
            case 4:
                stayedAfterMissing = dlg.IsModal();
                tree->SelectItem(dlg.ItemOf(4));
                Press(&dlg, wxID_OK);
                break;
            case 5:
                Press(&dlg, wxID_CANCEL);  // not reached: OK closed the dialog
                break;
        }
        for (size_t i = navigations.size(); i < doc.Navigations().size(); ++i)
            navigations.emplace_back(step, doc.Navigations()[i].value);
    });
    driver.Start(60);
    EXPECT_EQ(dlg.ShowModal(), wxID_OK) << "OK on Part two ended the dialog";
    driver.Stop();
    EXPECT_EQ(step, 5) << "no step after OK";

    // The tree: depth three, Chapter 2 beside Chapter 1, Part two at the root.
    CNotifyTreeCtrl* tree = dlg.Tree();
    const wxTreeItemId root = tree->GetRootItem();
    EXPECT_EQ(tree->GetItemParent(dlg.ItemOf(0)), root);
    EXPECT_EQ(tree->GetItemParent(dlg.ItemOf(1)), dlg.ItemOf(0));
    EXPECT_EQ(tree->GetItemParent(dlg.ItemOf(2)), dlg.ItemOf(1));
    EXPECT_EQ(tree->GetItemParent(dlg.ItemOf(3)), dlg.ItemOf(0));
    EXPECT_EQ(tree->GetItemParent(dlg.ItemOf(4)), root);
    EXPECT_EQ(tree->GetItemText(dlg.ItemOf(2)), "Section 1.1");
    EXPECT_FALSE(okAtFirst) << "OK waits for a choice";
    EXPECT_EQ(size, wxSize(400, 500));
    // Buttons of one size in the bottom-right corner, the tree above them.
    EXPECT_EQ(cancelRect.GetSize(), okRect.GetSize());
    EXPECT_EQ(cancelRect.GetRight() + 1, client.x - 5);
    EXPECT_EQ(cancelRect.GetBottom() + 1, client.y - 5);
    EXPECT_EQ(okRect.GetRight() + 1, cancelRect.x - 5);
    EXPECT_EQ(treeRect.GetPosition(), wxPoint(5, 5));
    EXPECT_EQ(treeRect.GetRight() + 1, client.x - 5);
    EXPECT_EQ(treeRect.GetBottom() + 1, okRect.y - 10);
    const wxPoint centre = frame->GetScreenRect().GetPosition() + wxPoint(400, 300);
    EXPECT_LE(std::abs(placed.x + placed.width / 2 - centre.x), 20) << "centred over the main window";
    EXPECT_LE(std::abs(placed.y + placed.height / 2 - centre.y), 40) << "centred over the main window";
    frame->Destroy();
    EXPECT_TRUE(stayed);
    EXPECT_TRUE(stayedAfterMissing) << "an entry on no page keeps the dialog open";
    // Only the leaf's double click (step 2) and Part two (step 5) went anywhere.
    EXPECT_EQ(navigations, (std::vector<std::pair<int, int>>{{2, 3}, {5, 8}}));
    ASSERT_EQ(answerer.texts.size(), 1u);
    EXPECT_EQ(answerer.texts[0], res::LoadString(61564));
    EXPECT_EQ(dlg.GetPage(), 8);
}

TEST(ContentsDialog, WithoutADocumentOrContentsNothingGoesWrong) {
    UseEnglish();
    CTOCDlg none(nullptr);
    EXPECT_EQ(none.ShowModal(), wxID_CANCEL) << "no document: cancelled at once";

    FakeDocument doc(5);
    doc.SetTOC({{2, u"Starts deep", u"a"}, {1, u"Then top", u"b"}, {4, u"Jumps", u"c"}, {0, u"Level zero", u"d"}});
    CTOCDlg dlg(nullptr);
    dlg.SetDocument(&doc);
    dlg.FillTree();
    const wxTreeItemId root = dlg.Tree()->GetRootItem();
    EXPECT_EQ(dlg.Tree()->GetItemParent(dlg.ItemOf(0)), root);
    EXPECT_EQ(dlg.Tree()->GetItemParent(dlg.ItemOf(1)), root);
    EXPECT_EQ(dlg.Tree()->GetItemParent(dlg.ItemOf(2)), dlg.ItemOf(1));
    EXPECT_EQ(dlg.Tree()->GetItemParent(dlg.ItemOf(3)), root);

    FakeDocument empty(5);
    CTOCDlg emptyDlg(nullptr);
    emptyDlg.SetDocument(&empty);
    emptyDlg.FillTree();
    EXPECT_FALSE(emptyDlg.ItemOf(0).IsOk());
    EXPECT_FALSE(emptyDlg.FindWindow(wxID_OK)->IsEnabled());
}

// Go to page: what OK accepts and refuses, and the label beside the page field.
TEST(GoToPageDialog, AcceptsPagesOfTheBookAndRefusesTheRest) {
    UseEnglish();
    FakeDocument doc(10);  // printed numbers 1 to 10 on pages 1 to 10
    struct Case {
        const char* text;
        bool byPrinted;
        int page;  // -1: refused
    } cases[] = {{"0", false, 0}, {"10", false, 10}, {"99999", false, -1}, {"-5", false, -1}, {"", false, -1},
                 {"abc", false, -1}, {"0", true, -1}, {"7", true, 7}, {"99999", true, -1}, {"x", true, -1}};
    // A number of no page says which pages the book has; anything else asks for digits.
    const std::string outside =
        "This book has pages 0 to 10 (0 is the front cover). Type a page number in that range.";
    const std::map<std::string, std::string> said = {
        {"99999", outside}, {"-5", outside}, {"0", outside}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" printed " << c.byPrinted);
        CGoToPageDlg dlg(nullptr);
        dlg.SetTotalPages(10);
        dlg.SetDocument(&doc);
        EXPECT_EQ(static_cast<wxStaticText*>(dlg.FindWindow(IDC_GOTO_TOTAL))->GetLabel(), "/ 10");
        EXPECT_EQ(dlg.GetTitle().utf8_string(), res::LoadString(61469));
        EXPECT_TRUE(static_cast<wxRadioButton*>(dlg.FindWindow(IDC_GOTO_BY_INDEX))->GetValue());
        EXPECT_TRUE(dlg.IndexEdit()->IsEnabled());
        EXPECT_FALSE(dlg.PrintedEdit()->IsEnabled());
        BoxAnswerer answerer(wxID_OK);
        int step = 0;
        bool stayed = false;
        wxTimer driver;
        driver.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (!dlg.IsModal()) return;
            if (step == 0) {
                if (c.byPrinted) {
                    auto* radio = static_cast<wxRadioButton*>(dlg.FindWindow(IDC_GOTO_BY_PRINTED));
                    radio->SetValue(true);
                    wxCommandEvent pick(wxEVT_RADIOBUTTON, IDC_GOTO_BY_PRINTED);
                    pick.SetEventObject(radio);
                    radio->GetEventHandler()->ProcessEvent(pick);
                    EXPECT_FALSE(dlg.IndexEdit()->IsEnabled());
                    EXPECT_TRUE(dlg.PrintedEdit()->IsEnabled());
                }
                (c.byPrinted ? dlg.PrintedEdit() : dlg.IndexEdit())->ChangeValue(c.text);
                Press(&dlg, wxID_OK);
                step = 1;
            } else if (step == 1) {
                stayed = dlg.IsModal();
                dlg.EndModal(wxID_CANCEL);
                step = 2;
            }
        });
        driver.Start(30);
        const int result = dlg.ShowModal();
        if (c.page >= 0) {
            EXPECT_EQ(result, wxID_OK);
            EXPECT_EQ(dlg.GetPage(), c.page);
            EXPECT_TRUE(answerer.texts.empty());
        } else {
            EXPECT_TRUE(stayed);
            ASSERT_EQ(answerer.texts.size(), 1u);
            const auto special = said.find(c.text);
            EXPECT_EQ(answerer.texts[0],
                      special != said.end() ? special->second : res::LoadString(61467));
            EXPECT_EQ(answerer.captions[0], res::LoadString(61468));
        }
    }
}

// The bookmark dialog's swatch is the shell's colour button and shows the colour given.
TEST(BookmarkDialog, TheSwatchShowsTheBookmarksColour) {
    UseEnglish();
    CBookmarkDlg dlg(2, nullptr);
    EXPECT_EQ(dlg.ColourButton()->GetId(), IDC_BOOKMARK_COLOUR);
    EXPECT_EQ(dlg.ColourButton()->Color(), 0xFFFFFFu) << "a new bookmark is white";
    dlg.SetBookmark(u"Maps", 0x2050C0);
    EXPECT_EQ(dlg.ColourButton()->Color(), 0x2050C0u);
    dlg.Show();
    // COLORREF keeps red low: 0x2050C0 is red 0xC0, green 0x50, blue 0x20.
    const gfx::Image shot = wintest::ShotWhen(dlg.ColourButton(), 10, 10, 0xC05020, 8);
    EXPECT_EQ(gfx::rgb_of(shot.pixel(10, 10)), 0xC05020u);
    dlg.Hide();
}

namespace {

// A real book of six pages with three bookmarks on page 2, a memo and a pen stroke on page 4.
kvrfixture::Book ThreeBookmarksBook() {
    kvrfixture::Book b = doctest::SmallPagesBook(6);
    for (const char16_t* text : {u"First\0", u"Second\0", u"Third\0"}) {
        kvrfixture::Bookmark mark;
        mark.page = 2;
        mark.text = std::u16string(text, std::char_traits<char16_t>::length(text) + 1);
        mark.rect = {0, 0, 10, 10};
        mark.colour = 0x0000FF;
        b.annotations.bookmarks.push_back(mark);
    }
    kvrfixture::Memo memo;
    memo.page = 4;
    memo.text = std::u16string(u"Remember\0", 9);
    memo.width = 100;
    memo.height = 60;
    b.annotations.memos.push_back(memo);
    b.annotations.scribbles.push_back({4, {{1, 1}, {20, 20}, {30, 5}}, 1.0f, 0x000080, 2});
    return b;
}

std::string Dump(const std::string& path) {
    const char* bin = std::getenv("QUORVANE_BIN_DIR");
    const kvrfixture::ProgramResult dump = kvrfixture::RunProgram({std::string(bin ? bin : ".") + "/kvrdump", path});
    return dump.exit_code == 0 ? dump.output : std::string();
}

}  // namespace

// On a real book: Delete with Yes on the bookmark row removes all three bookmarks, and once
// saved the book holds none of them and keeps the rest.
TEST(AnnotationListDialog, DeletedBookmarksAreGoneFromTheSavedBook) {
    UseEnglish();
    kvrfixture::TempDir dir;
    const std::string path = doctest::WriteBook(dir, "marked.kvr", ThreeBookmarksBook());
    ASSERT_NE(Dump(path).find("\"bookmarks\":3"), std::string::npos) << Dump(path);
    auto doc = std::make_unique<C2DViewerDoc>(std::make_shared<doctest::RecordingFrame>(), nullptr);
    ASSERT_TRUE(doc->OnOpenDocument(path));
    auto* dlg = new CAnnotationListDlg(doc.get(), nullptr);
    EXPECT_EQ(ListLines(dlg->List()),
              (std::vector<std::string>{"Pen|5|1 mark(s)|4", "Bookmark|3|First|0", "Memo|5|Remember|1"}));
    SelectOnly(dlg->List(), RowWith(dlg->List(), "Bookmark", "3"));
    {
        BoxAnswerer yes(wxID_YES);
        Press(dlg, IDC_ANNOTLIST_DELETE);
        EXPECT_EQ(yes.texts.size(), 1u);
    }
    EXPECT_EQ(ListLines(dlg->List()), (std::vector<std::string>{"Pen|5|1 mark(s)|4", "Memo|5|Remember|1"}));
    dlg->Destroy();
    ASSERT_TRUE(doc->SaveAnnotations(nullptr));
    doc->OnCloseDocument();
    const std::string after = Dump(path);
    EXPECT_NE(after.find("\"annotations\":{\"bookmarks\":0,\"scribbles\":1,\"lightPens\":0,\"lines\":0,\"memos\":1}"),
              std::string::npos)
        << after;
}
