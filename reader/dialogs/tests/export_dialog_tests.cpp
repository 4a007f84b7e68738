// The export dialogs as windows: the progress dialog over a book whose decodes the test holds
// back (cancel by the button, Esc, the close box), the smaller-size question asked on the UI
// thread while the worker waits, the options and page image dialogs' rules, and a page copied
// at a chosen size read back from the clipboard. Each modal dialog is driven by a timer whose
// steps run in whichever dialog loop is innermost; a step that never comes ends the dialogs.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/radiobut.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <map>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "doclib/lbf_object.h"
#include "gfx/codec.h"
#include "reader/dialogs/export_dlg.h"
#include "reader/dialogs/export_option_dlg.h"
#include "reader/dialogs/image_size_dlg.h"
#include "reader/document/fake/fake_document.h"
#include "reader/document/tests/doc_test_support.h"
#include "reader/ui/wx_clipboard.h"
#include "res/resource_library.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/wx_window_test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const auto* g_env = ::testing::AddGlobalTestEnvironment(new wintest::WxEnvironment("reader_export_dialog_tests"));

// Returns void because ASSERT_TRUE needs that. A fatal failure here, called from SetUp, keeps the
// test body from running.
void UseEnglish() {
    const char* bin = std::getenv("QUORVANE_BIN_DIR");
    res::SetActive(res::ResourceLibrary::Load("Resource2DENG", bin ? bin : "."));
    ASSERT_TRUE(res::Active());
}

// Makes a picture of one opaque colour: the top byte is set to 0xFF, so 0x304050 is stored as
// 0xFF304050.
gfx::Image Filled(int w, int h, uint32_t colour) {
    gfx::Result<gfx::Image> image = gfx::Image::create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image->row(y)[x] = 0xFF000000u | colour;
    return std::move(*image);
}

// A book whose page decodes wait until the test lets them through (bounded), and whose pages
// past `limit` pixels wide do not decode.
class HeldBook : public FakeDocument {
public:
    HeldBook(int pages, tagSIZE size) : FakeDocument(pages, size) {
        // The base name of this path is where the "atlas" in the expected output names comes from.
        SetFilePath("/books/atlas.kvr");
        // Each page gets a colour of its own by adding its index, so page 2 is 0x304052.
        for (int p = 0; p < pages; ++p) SetPagePicture(p, Filled(size.cx, size.cy, 0x304050u + static_cast<uint32_t>(p)));
        SetCover(true, Filled(size.cx, size.cy, 0x600000u));
        SetCover(false, Filled(size.cx, size.cy, 0x006000u));
    }
    // Lets through the pages whose 0-based index is below `pages`: Release(2) frees pages 0 and 1
    // and holds page 2. All waiters are woken because decodes and metadata share one condition
    // variable, and each checks its own condition again.
    void Release(int pages) {
        std::lock_guard lock(m_mutex);
        m_released = pages;
        m_changed.notify_all();
    }
    // The page (0-based) whose decode is waiting, -1 when none is.
    int Waiting() const {
        // The UI thread asks this from a timer while the export's worker sets the value, hence the
        // lock.
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }
    // Counts requests, including those that `limits` then turns down.
    int Decodes(int page) const {
        std::lock_guard lock(m_mutex);
        int n = 0;
        for (int p : m_decodes) n += p == page;
        return n;
    }
    // Read without the lock during decodes, so it must be filled before the export starts.
    std::map<int, int> limits;  // page (0-based) -> widest decodable
    // The metadata are asked for once the pictures of a PDF are written: held there until
    // released, the test can cancel while the PDF is being made.
    mutable std::atomic<bool> holdMetadata{false}, metadataAsked{false};
    int GetXmlMetaData(std::u16string& xml) const override {
        std::unique_lock lock(m_mutex);
        // Set before the wait, so a test that sees it true knows that the worker has got here and
        // will be held if holdMetadata is set.
        metadataAsked = true;
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return !holdMetadata.load(); });
        xml = u"<m><dc:title>Held</dc:title></m>";
        return static_cast<int>(xml.size());
    }
    void ReleaseMetadata() {
        // Changed under the lock so that the wake-up cannot fall between the waiter's check and
        // its sleep, which would leave it waiting for the full 20 seconds.
        std::lock_guard lock(m_mutex);
        holdMetadata = false;
        m_changed.notify_all();
    }

    // Notes the request, waits for its release, and only then decodes, with the lock dropped so
    // the UI thread can go on asking questions. A wait that runs out after 20 seconds goes on as
    // if released.
    gfx::Image GetDecodedImage(int page, const GRect& rect, bool* incomplete) override {
        {
            std::unique_lock lock(m_mutex);
            m_decodes.push_back(page);
            m_waiting = page;
            m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return page < m_released; });
            m_waiting = -1;
        }
        auto limit = limits.find(page);
        // The limit itself still decodes: with 1200, a request 2000 wide gives an empty image, and
        // one 1000 or 1200 wide gives the picture.
        if (limit != limits.end() && rect.width() > limit->second) return gfx::Image();
        return FakeDocument::GetDecodedImage(page, rect, incomplete);
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    // Large enough that nothing is held until a test calls Release with a smaller number.
    int m_released = 1 << 30;
    int m_waiting = -1;
    std::vector<int> m_decodes;
};

// Runs `steps` one after the other from a timer, each until it answers true; after `cap` the
// remaining steps are given up, held decodes released and every dialog cancelled, so a
// failing test ends instead of hanging.
class Script : public wxTimer {
public:
    // The cap covers the whole script and runs from construction, not from the first step or the
    // ShowModal call.
    Script(std::vector<std::function<bool()>> steps, std::function<void()> giveUp, int capMs = 30000)
        : m_steps(std::move(steps)), m_giveUp(std::move(giveUp)), m_until(Clock::now() + std::chrono::milliseconds(capMs)) {
        Start(20);
    }
    void Notify() override {
        // A step may itself run an event loop, for instance by a press that opens a box. Ticks
        // arriving there must not start the same step again.
        if (m_busy) return;
        // One tick runs every step that is ready: after an answer of true the next step follows at
        // once, with no turn of the event loop between them. A step that has to wait for something
        // must answer false until it has come.
        m_busy = true;
        while (m_next < m_steps.size() && m_steps[m_next]()) ++m_next;
        if (m_next < m_steps.size() && Clock::now() > m_until && !m_gaveUp) {
            // Keeps the failure and the giveUp call to one each, although the timer goes on
            // ticking until the dialogs are gone.
            m_gaveUp = true;
            ADD_FAILURE() << "step " << m_next << " never came";
            m_giveUp();
        }
        if (m_next == m_steps.size()) Stop();
        m_busy = false;
    }
    bool Finished() const { return m_next == m_steps.size(); }

private:
    std::vector<std::function<bool()>> m_steps;
    std::function<void()> m_giveUp;
    Clock::time_point m_until;
    size_t m_next = 0;
    bool m_busy = false, m_gaveUp = false;
};

// Finds a dialog by type among those running modally, also when it was opened on top of another
// one. Null means not yet, which lets a step wait for a dialog to appear.
template <class T>
T* ModalOf() {
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<T*>(w); dialog && dialog->IsModal()) return dialog;
    return nullptr;
}

// Sends the button's event straight to the dialog and returns once the handler has run. The
// button's own state is not consulted, so a disabled one would be pressed as well.
void Press(wxWindow* dialog, int id) {
    wxCommandEvent press(wxEVT_BUTTON, id);
    press.SetEventObject(dialog->FindWindow(id));
    dialog->GetEventHandler()->ProcessEvent(press);
}


// Lists the folder itself, without descending. Comparing the whole set means that a leftover
// partial or extra file fails a test too.
std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

ExportSettings Settings(const std::string& folder, int pages, int format, bool covers) {
    ExportSettings s;
    s.folder = folder;
    // Export settings number pages from 1, while HeldBook's indexes start at 0: 3 pages give 1, 2,
    // 3 here and 0, 1, 2 there.
    for (int p = 1; p <= pages; ++p) s.pages.push_back(p);
    s.format = format;
    s.covers = covers;
    return s;
}

class ExportDialogTest : public ::testing::Test {
protected:
    void SetUp() override { UseEnglish(); }
    kvrfixture::TempDir dir;
};

}  // namespace

// Four ways of cancelling must behave alike while the worker is held in the third page. The covers
// add two items to the total, 12 instead of 10, but page three remains the third item, so the
// covers follow the pages.
TEST_F(ExportDialogTest, CancelDuringTheThirdPageEndsTheDialogAsCancelledWithNothingFurtherWritten) {
    struct Way {
        const char* name;
        bool covers;
        const char* title;
        std::function<void(CExportDlg&)> cancel;
    };
    const Way ways[] = {
        {"the button", false, "Exporting 3 of 10", [](CExportDlg& d) { Press(&d, IDC_EXPORT_CANCEL); }},
        {"Esc", true, "Exporting 3 of 12",
         [](CExportDlg& d) {
             // A char hook event is what wx sends to a dialog for a key before the focused control
             // gets it.
             wxKeyEvent esc(wxEVT_CHAR_HOOK);
             esc.m_keyCode = WXK_ESCAPE;
             esc.SetEventObject(&d);
             d.GetEventHandler()->ProcessEvent(esc);
         }},
        {"the close box", true, "Exporting 3 of 12", [](CExportDlg& d) { d.Close(); }},
        {"a request to end every dialog", true, "Exporting 3 of 12", [](CExportDlg& d) { d.EndModal(wxID_CANCEL); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        kvrfixture::TempDir out;
        HeldBook book(10, tagSIZE{60, 80});
        // Pages 0 and 1 go through and the worker stops in page 2, which is the "3 of" in the
        // titles.
        book.Release(2);
        CExportDlg dialog(nullptr, &book, Settings(out.path(), 10, kExportPng, way.covers));
        std::string titleAtPress;
        bool stayedOpen = false, buttonGrey = false;
        Script script(
            {
                [&] { return book.Waiting() == 2 && dialog.GetTitle() == way.title; },
                [&] {
                    titleAtPress = dialog.GetTitle().utf8_string();
                    way.cancel(dialog);
                    return true;
                },
                [&] {
                    // Still up, its button grey, until the worker's current item is done.
                    stayedOpen = dialog.IsModal() && dialog.IsShown();
                    buttonGrey = !dialog.FindWindow(IDC_EXPORT_CANCEL)->IsEnabled();
                    // Only now can the worker finish its page. Releasing it earlier would let the
                    // dialog close before its waiting state was looked at.
                    book.Release(1 << 30);
                    return true;
                },
            },
            [&] {
                // The held decode is freed first; otherwise the worker would sit out its wait
                // before it could notice the cancel.
                book.Release(1 << 30);
                dialog.RequestCancel();
            });
        EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
        EXPECT_TRUE(script.Finished());
        EXPECT_EQ(titleAtPress, way.title);
        EXPECT_TRUE(stayedOpen);
        EXPECT_TRUE(buttonGrey);
        EXPECT_EQ(dialog.Result(), ExportEnd::Cancelled);
        // The page being decoded at the cancel is still written, as cancelling takes effect
        // between items. Hence three files, and no cover even where covers were asked for.
        EXPECT_EQ(FilesIn(out.path()), (std::set<std::string>{"atlas0001.png", "atlas0002.png", "atlas0003.png"}));
        // Index 3 is the fourth page.
        EXPECT_EQ(book.Decodes(3), 0) << "no page after the third is decoded";
    }
}

TEST_F(ExportDialogTest, EscWhileThePdfIsMadeEndsAsCancelledAndLeavesNoPdf) {
    HeldBook book(200, tagSIZE{60, 80});
    for (int p = 0; p < 200; ++p) book.SetDPI(p, 300);
    // Must be set before ShowModal starts the export. The page decodes are not held here, so the
    // worker runs on until it asks for the metadata.
    book.holdMetadata = true;
    CExportDlg dialog(nullptr, &book, Settings(dir.path(), 200, kExportPdf, true));
    Script script(
        {
            [&] { return book.metadataAsked.load(); },
            [&] {
                wxKeyEvent esc(wxEVT_CHAR_HOOK);
                esc.m_keyCode = WXK_ESCAPE;
                esc.SetEventObject(&dialog);
                dialog.GetEventHandler()->ProcessEvent(esc);
                // Released after Esc has been handled, so the cancel is already on record when the
                // worker goes on to make the PDF.
                book.ReleaseMetadata();
                return true;
            },
        },
        [&] {
            book.ReleaseMetadata();
            dialog.RequestCancel();
        });
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(dialog.Result(), ExportEnd::Cancelled);
    // Neither a finished nor a partial PDF may remain in the folder.
    EXPECT_TRUE(FilesIn(dir.path()).empty());
}

TEST_F(ExportDialogTest, APageTooLargeAsksASmallerSizeOnTheUiThreadWhileTheWorkerWaits) {
    HeldBook book(3, tagSIZE{2000, 3000});
    // The second page cannot be decoded at its full width of 2000, which is what brings up the
    // question.
    book.limits[1] = 1200;
    CExportDlg dialog(nullptr, &book, Settings(dir.path(), 3, kExportJpeg, false));
    std::string heightShown, fullShown;
    int decodesWhileAsked = -1;
    Script script(
        {
            [&] { return ModalOf<CImageSizeDlg>() != nullptr; },
            [&] {
                CImageSizeDlg* ask = ModalOf<CImageSizeDlg>();
                EXPECT_TRUE(wxThread::IsMain());
                fullShown = static_cast<wxStaticText*>(ask->FindWindow(IDC_IMAGE_FULL_WIDTH))->GetLabel().utf8_string() +
                            "x" +
                            static_cast<wxStaticText*>(ask->FindWindow(IDC_IMAGE_FULL_HEIGHT))->GetLabel().utf8_string();
                // A key in the width edit, then its new text: the height follows by the ratio.
                wxKeyEvent key(wxEVT_KEY_DOWN);
                key.m_keyCode = '0';
                key.SetEventObject(ask->WidthEdit());
                ask->WidthEdit()->GetEventHandler()->ProcessEvent(key);
                // SetValue sends a text event where ChangeValue would not, and the height is
                // recalculated from that event: 1000 * 3000 / 2000 = 1500.
                ask->WidthEdit()->SetValue("1000");
                heightShown = ask->HeightEdit()->GetValue().utf8_string();
                decodesWhileAsked = book.Decodes(1);
                return true;
            },
            [&] {
                // The worker has not gone on meanwhile.
                EXPECT_EQ(book.Decodes(1), decodesWhileAsked);
                // The third page must not be asked for while the question about the second is
                // open.
                EXPECT_EQ(book.Decodes(2), 0);
                Press(ModalOf<CImageSizeDlg>(), wxID_CANCEL);
                return true;
            },
        },
        [&] { dialog.RequestCancel(); });
    // A skipped page does not make the export a cancelled one: the result is OK and the progress
    // still reaches 100.
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(fullShown, "2000x3000");
    EXPECT_EQ(heightShown, "1500");
    // Cancel there skips that page only.
    EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"atlas0001.jpg", "atlas0003.jpg"}));
    EXPECT_EQ(dialog.Progress(), 100);
}

TEST_F(ExportDialogTest, AChosenSmallerSizeIsWhatTheWorkerWrites) {
    HeldBook book(2, tagSIZE{2000, 3000});
    book.limits[0] = 1200;
    // One page of the two-page book is exported, so the question comes up once.
    CExportDlg dialog(nullptr, &book, Settings(dir.path(), 1, kExportJpeg, false));
    wintest::BoxAnswerer boxes;
    Script script(
        {
            [&] { return ModalOf<CImageSizeDlg>() != nullptr; },
            [&] {
                CImageSizeDlg* ask = ModalOf<CImageSizeDlg>();
                // An empty height, then a width not smaller than the full one: both refused.
                ask->Type(true, "");
                // Cleared separately and without an event, so both edits are empty when OK is
                // tried.
                ask->HeightEdit()->ChangeValue("");
                EXPECT_FALSE(ask->TryOK());
                // 2000 equals the full width, and the size has to be smaller than that.
                ask->Type(true, "2000");
                EXPECT_FALSE(ask->TryOK());
                // False types into the height: 1500 * 2000 / 3000 gives a width of 1000, which is
                // under the 1200 limit and so can be decoded.
                ask->Type(false, "1500");
                EXPECT_EQ(ask->WidthEdit()->GetValue(), "1000");
                Press(ask, wxID_OK);
                return true;
            },
        },
        [&] { dialog.RequestCancel(); });
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    // One message per refusal, in the order they happened: the missing number first, then the size
    // that is not smaller.
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{res::LoadString(61625), res::LoadString(61624)}));
    gfx::Result<gfx::Image> page = gfx::read_file(dir.path() + "/atlas0001.jpg");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->width(), 1000);
    EXPECT_EQ(page->height(), 1500);
}

// The folder "gone" is not created, so the first page already fails to be written. The message
// names that page's file, and a single box shows that the export stops there instead of failing
// again for the other pages and covers. No script is needed, because the dialog ends by itself.
TEST_F(ExportDialogTest, AFailedWriteShowsOneErrorAndEndsAsCancelled) {
    HeldBook book(3, tagSIZE{60, 80});
    wintest::BoxAnswerer boxes;
    CExportDlg dialog(nullptr, &book, Settings(dir.path() + "/gone", 3, kExportPng, true));
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    EXPECT_EQ(dialog.Result(), ExportEnd::Failed);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Error 2: No such file or directory (" + dir.path() + "/gone/atlas0001.png)");
}

TEST_F(ExportDialogTest, APackageResolvesItsMediaIntoTheBookOnTheUiThreadAndAFailureShowsTheErrorBox) {
    FakeDocument book(2, tagSIZE{60, 80});
    book.SetFilePath("/books/atlas.kvr");
    tagMediaObject clip;
    clip.page = 0;
    clip.name = "urn://clip";
    book.AddMedia(clip);
    const std::thread::id ui = std::this_thread::get_id();
    std::thread::id resolvedOn;
    ExportSettings s = Settings(dir.path(), 2, kExportPackage, false);
    // Runs on the worker while the test is blocked in ShowModal; resolvedOn is read after the
    // dialog has ended. The answer is true for the clip's link alone.
    s.resolveLink = [&](const std::string& link, std::string& address) {
        resolvedOn = std::this_thread::get_id();
        address = "http://Example.com/Clip.mp4";
        return link == "urn://clip";
    };
    {
        CExportDlg dialog(nullptr, &book, s);
        EXPECT_EQ(dialog.ShowModal(), wxID_OK);
        EXPECT_EQ(dialog.Result(), ExportEnd::Done);
    }
    EXPECT_NE(resolvedOn, ui) << "resolved on the worker";
    // The resolved address replaces the link in the book's own media list, with its capitals kept.
    EXPECT_EQ(book.GetMediaList()[0]->name, "http://Example.com/Clip.mp4");
    // The package is one file; no loose pictures may lie beside it.
    EXPECT_EQ(FilesIn(dir.path()), std::set<std::string>{"atlas.vask"});

    wintest::BoxAnswerer boxes;
    // The same settings with a folder that does not exist, so the failure now comes from creating
    // the package file.
    s.folder = dir.path() + "/gone";
    CExportDlg failing(nullptr, &book, s);
    EXPECT_EQ(failing.ShowModal(), wxID_CANCEL);
    EXPECT_EQ(failing.Result(), ExportEnd::Failed);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "An error occurred while making the vask file.\n" + dir.path() +
                                  "/gone/atlas.vask: No such file or directory");
    EXPECT_TRUE(boxes.styles[0] & wxICON_ERROR);
}

TEST_F(ExportDialogTest, OptionsOpenOnAllPagesAndKeepTheirRules) {
    // The third argument is the current page, with 0 standing for the front cover, and the last
    // one says whether two pages are shown side by side.
    CExportOptionDlg none(nullptr, 10, 0, false);
    EXPECT_FALSE(none.FindWindow(IDC_EXPORT_CURRENT)->IsEnabled()) << "the front cover is no page";
    EXPECT_TRUE(static_cast<wxRadioButton*>(none.FindWindow(IDC_EXPORT_ALL))->GetValue());
    EXPECT_FALSE(static_cast<wxTextCtrl*>(none.FindWindow(IDC_EXPORT_RANGE_EDIT))->IsEditable());
    auto* slider = static_cast<wxSlider*>(none.FindWindow(IDC_EXPORT_QUALITY));
    EXPECT_EQ(slider->GetValue(), 75);
    EXPECT_EQ(slider->GetMax(), 100);
    auto* format = static_cast<wxChoice*>(none.FindWindow(IDC_EXPORT_FORMAT));
    EXPECT_EQ(format->GetCount(), 5u);
    EXPECT_EQ(format->GetSelection(), 0);

    // PNG has no quality; a package's pictures are JPEGs.
    EXPECT_TRUE(none.ChooseFormat(kExportPng));
    EXPECT_FALSE(slider->IsEnabled());
    EXPECT_FALSE(none.FindWindow(IDC_EXPORT_QUALITY_LOW)->IsEnabled());
    EXPECT_TRUE(none.ChooseFormat(kExportPackage));
    // The position in the list equals the format constant, so the entries and the constants must
    // keep the same order.
    EXPECT_EQ(format->GetSelection(), kExportPackage);
    EXPECT_TRUE(slider->IsEnabled());
    EXPECT_TRUE(none.ChooseFormat(kExportPdf));
    EXPECT_TRUE(slider->IsEnabled()) << "a PDF is made of JPEG pictures";
    EXPECT_TRUE(none.ChooseFormat(kExportJpeg));
    EXPECT_TRUE(slider->IsEnabled());

    none.ChooseOption(IDC_EXPORT_RANGE);
    auto* edit = static_cast<wxTextCtrl*>(none.FindWindow(IDC_EXPORT_RANGE_EDIT));
    EXPECT_TRUE(edit->IsEditable());
    edit->ChangeValue("1, 2");
    EXPECT_FALSE(none.TryOK()) << "a blank keeps the dialog open";
    edit->ChangeValue("5,1-3,2");
    static_cast<wxCheckBox*>(none.FindWindow(IDC_EXPORT_COVERS))->SetValue(true);
    slider->SetValue(20);
    ASSERT_TRUE(none.TryOK());
    std::vector<int> pages{42};
    none.GetPages(pages);
    // Pages come out in the order typed, with repeats kept: 5, then 1 to 3, then 2 again.
    EXPECT_EQ(pages, (std::vector<int>{5, 1, 2, 3, 2}));
    EXPECT_TRUE(none.GetCovers());
    EXPECT_EQ(none.GetQuality(), 20);

    // In a spread the current choice covers both visible pages, so a current page of 3 gives 2 and
    // 3.
    CExportOptionDlg spread(nullptr, 10, 3, true);
    spread.ChooseOption(IDC_EXPORT_CURRENT);
    ASSERT_TRUE(spread.TryOK());
    spread.GetPages(pages);
    EXPECT_EQ(pages, (std::vector<int>{2, 3}));
}

TEST_F(ExportDialogTest, NumberDialogTakesDigitsOnlyUpTo10240AndCancelGivesZero) {
    CNumberDlg number(nullptr);
    auto* edit = static_cast<wxTextCtrl*>(number.FindWindow(IDC_NUMBER_EDIT));
    ASSERT_TRUE(edit);
    for (int key : {int('a'), int('Z'), int('-'), int(' ')}) EXPECT_FALSE(CNumberDlg::KeyPasses(key)) << key;
    for (int key : {int('0'), int('9'), int(WXK_NUMPAD5), int(WXK_BACK), int(WXK_LEFT), int(WXK_DELETE)}) EXPECT_TRUE(CNumberDlg::KeyPasses(key)) << key;
    // One above the largest number accepted; 10240 itself passes below.
    edit->ChangeValue("10241");
    EXPECT_FALSE(number.TryOK());
    edit->ChangeValue("");
    EXPECT_FALSE(number.TryOK());
    // ChangeValue goes round the key filter, as pasted text might, so TryOK has to check the
    // digits itself.
    edit->ChangeValue("4x");
    EXPECT_FALSE(number.TryOK());
    edit->ChangeValue("10240");
    EXPECT_TRUE(number.TryOK());
    EXPECT_EQ(number.GetNumber(), 10240);
    Script script({[&] {
                      Press(&number, wxID_CANCEL);
                      return true;
                  }},
                  [&] { number.EndModal(wxID_CANCEL); });
    EXPECT_EQ(number.ShowModal(), wxID_CANCEL);
    // Cancel discards the 10240 accepted earlier; a caller can take 0 as no number given.
    EXPECT_EQ(number.GetNumber(), 0);
}

TEST_F(ExportDialogTest, PageImageDialogShowsTheTotalAndRefusesPagesOutsideTheBook) {
    FakeDocument book(120, tagSIZE{1000, 1414});
    // The document counts from 0, so current page 6 is offered as 7.
    book.SetCurrentPage(6);
    CPageImageSaveDlg dialog(nullptr);
    dialog.SetDocument(&book);
    dialog.SetTotalPages(120);
    EXPECT_EQ(dialog.TotalLabel()->GetLabel(), "/ 120");
    EXPECT_EQ(dialog.PageEdit()->GetValue(), "7");
    EXPECT_EQ(dialog.WidthEdit()->GetValue(), "1000");
    // The size edits stay disabled until the custom size is chosen.
    EXPECT_FALSE(dialog.WidthEdit()->IsEnabled());

    wintest::BoxAnswerer boxes;
    dialog.ChoosePageOption(true);
    // The nearest values on either side of the valid range of 1 to 120.
    for (const char* page : {"0", "121"}) {
        dialog.PageEdit()->ChangeValue(page);
        EXPECT_FALSE(dialog.TryOK()) << page;
    }
    EXPECT_EQ(boxes.texts, (std::vector<std::string>(2, res::LoadString(61556))));
    // Four characters at most.
    dialog.PageEdit()->SetValue("");
    // Written one character at a time, as typing would do; the fifth is dropped.
    for (const char* digit : {"1", "2", "3", "4", "5"}) dialog.PageEdit()->WriteText(digit);
    EXPECT_EQ(dialog.PageEdit()->GetValue(), "1234");

    dialog.PageEdit()->ChangeValue("120");
    dialog.ChooseSizeOption(true);
    // The height follows the page's proportions: 500 * 1414 / 1000 = 707.
    dialog.Type(true, "500");
    EXPECT_EQ(dialog.HeightEdit()->GetValue(), "707");
    EXPECT_EQ(dialog.WidthEdit()->GetValue(), "500");
    dialog.Type(false, "0");
    EXPECT_FALSE(dialog.TryOK()) << "a size below 1";
    dialog.Type(false, "707");
    ASSERT_TRUE(dialog.TryOK());
    EXPECT_EQ(dialog.GetPage(), 120);
    EXPECT_EQ(dialog.GetWidth(), 500);  // the height typed last drives the width
    dialog.ChoosePageOption(false);
    ASSERT_TRUE(dialog.TryOK());
    EXPECT_EQ(dialog.GetPage(), kCurrentPageChoice);
}

// Compares the clipboard picture with one rendered by a separate program, kvrdump, from the same
// book file. Both are asked for the second page at a width of 120.
TEST_F(ExportDialogTest, PageCopiedAtACustomSizeReadsBackFromTheClipboardAsTheBookRendersIt) {
    kvrfixture::Book b = doctest::SmallPagesBook(3, 240, 320);
    for (int i = 0; i < 3; ++i)
        b.pages[static_cast<size_t>(i)].djvu =
            kvrfixture::MakeDjvuPage(240, 320, kvrfixture::PageKind::kColour, static_cast<uint32_t>(51 + i));
    const std::string path = doctest::WriteBook(dir, "copy.kvr", b);
    auto doc = std::make_unique<C2DViewerDoc>(std::make_shared<doctest::RecordingFrame>(), nullptr);
    doc->m_onObjectMade = [](CLBFObject& o) { o.SetOpenPause(0); };
    ASSERT_TRUE(doc->OnOpenDocument(path));
    WxPictureClipboard clipboard;
    doc->SetClipboard(&clipboard);

    CPageImageSaveDlg dialog(nullptr);
    dialog.SetDocument(doc.get());
    dialog.SetTotalPages(doc->GetTotalPage());
    dialog.ChoosePageOption(true);
    dialog.PageEdit()->ChangeValue("2");
    dialog.ChooseSizeOption(true);
    dialog.Type(true, "120");
    // 120 * 320 / 240 = 160.
    ASSERT_EQ(dialog.HeightEdit()->GetValue(), "160");
    ASSERT_TRUE(dialog.TryOK());
    // The dialog numbers pages from 1 and the document from 0; the "1" after --render below is
    // that same index.
    ASSERT_TRUE(doc->CopyPageToClipboard(dialog.GetPage() - 1, dialog.GetWidth(), dialog.GetHeight()));
    const gfx::Image copied = ReadClipboardImage();
    ASSERT_EQ(copied.width(), 120);
    ASSERT_EQ(copied.height(), 160);

    const char* bin = std::getenv("QUORVANE_BIN_DIR");
    // The program is started by its full path, so there is no fallback to the current directory
    // here.
    ASSERT_TRUE(bin);
    const std::string rendered = dir.path() + "/page1.png";
    ASSERT_EQ(kvrfixture::RunProgram({std::string(bin) + "/kvrdump", path, "--render", "1", "--width", "120", "--out", rendered})
                  .exit_code,
              0);
    gfx::Result<gfx::Image> want = gfx::read_file(rendered);
    ASSERT_TRUE(want) << want.message();
    ASSERT_EQ(want->width(), 120);
    int probes = 0;
    // Nine points spread over the picture. The three shifts compare the colour channels and leave
    // out the top byte; each may differ by up to 12.
    for (int y : {20, 80, 140})
        for (int x : {15, 60, 105}) {
            const uint32_t a = copied.pixel(x, y), e = want->pixel(x, y);
            for (int shift : {0, 8, 16})
                EXPECT_NEAR(static_cast<int>((a >> shift) & 0xFF), static_cast<int>((e >> shift) & 0xFF), 12)
                    << "at " << x << "," << y;
            ++probes;
        }
    EXPECT_EQ(probes, 9);
    // The clipboard is declared after the document and so is destroyed before it. The document
    // must let go of its pointer first.
    doc->SetClipboard(nullptr);
}
