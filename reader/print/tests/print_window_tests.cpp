// The print run as windows: the desktop's print dialog (left with Esc, printing to a file
// preset in it, and Letter paper, Current page and two copies chosen in it), the progress
// dialog over a real print to a PDF file read back with the PDF tools, a landscape page on
// portrait paper, a cancel during the third of five sheets, a cancelled print leaving no file
// behind and a file that cannot be written.
// Each modal dialog is driven by a timer whose steps run in whichever loop is innermost.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "doclib/kvr_records.h"
#include "gfx/codec.h"
#include "reader/document/annotation.h"
#include "reader/document/fake/fake_document.h"
#include "reader/print/wx/print_wx.h"
#include "res/resource_library.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/wx_window_test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace print;

// A screen of its own with a window manager, so the print dialog takes the keyboard.
std::unique_ptr<wintest::ManagedDisplay> g_display;
class DisplayEnd : public ::testing::Environment {
    void TearDown() override { g_display.reset(); }
};
const auto* g_displayEnd = ::testing::AddGlobalTestEnvironment(new DisplayEnd);
const auto* g_env = ::testing::AddGlobalTestEnvironment(new wintest::WxEnvironment("reader_print_window_tests", [] {
    g_display = std::make_unique<wintest::ManagedDisplay>("1280x900x24");
    if (!g_display->Display().empty()) wintest::UseDisplayForPrograms(g_display->Display());
}));

// Presses a key in the print dialog once it is on the screen (the toolkit's dialog is no wx
// window: it is found by its title); false while it is not there yet.
bool KeyInPrintDialog(const char* key) {
    return static_cast<bool>(wintest::RunXdotool(
        {"search", "--onlyvisible", "--name", "^Print$", "windowactivate", "--sync", "key", "--clearmodifiers", key}));
}

// Chooses the paper `name` (GTK_PAPER_NAME_...) in the print dialog's paper size list, as a
// pick from it does; false while the dialog or its list (filled once a printer is chosen) is
// not there yet. The list is a combo box whose rows carry page setups.
bool PickPaperInPrintDialog(const char* name) {
    std::function<bool(GtkWidget*)> pick = [&](GtkWidget* widget) {
        if (GTK_IS_COMBO_BOX(widget)) {
            GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(widget));
            GtkTreeIter row;
            if (model && gtk_tree_model_get_n_columns(model) > 0 &&
                g_type_is_a(gtk_tree_model_get_column_type(model, 0), G_TYPE_OBJECT) &&
                gtk_tree_model_get_iter_first(model, &row))
                do {
                    GObject* object = nullptr;
                    gtk_tree_model_get(model, &row, 0, &object, -1);
                    const bool match = object && GTK_IS_PAGE_SETUP(object) &&
                                       std::string(gtk_paper_size_get_name(
                                           gtk_page_setup_get_paper_size(GTK_PAGE_SETUP(object)))) == name;
                    if (object) g_object_unref(object);
                    if (match) {
                        gtk_combo_box_set_active_iter(GTK_COMBO_BOX(widget), &row);
                        return true;
                    }
                } while (gtk_tree_model_iter_next(model, &row));
        }
        bool found = false;
        if (GTK_IS_CONTAINER(widget)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
            for (GList* c = children; c && !found; c = c->next) found = pick(GTK_WIDGET(c->data));
            g_list_free(children);
        }
        return found;
    };
    bool picked = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w && !picked; w = w->next)
        if (GTK_IS_PRINT_UNIX_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            picked = pick(GTK_WIDGET(w->data));
    g_list_free(windows);
    return picked;
}

void UseEnglish() {
    const char* bin = std::getenv("QUORVANE_BIN_DIR");
    res::SetActive(res::ResourceLibrary::Load("Resource2DENG", bin ? bin : "."));
    ASSERT_TRUE(res::Active());
}

gfx::Image Filled(int w, int h, uint32_t colour) {
    gfx::Image image = std::move(*gfx::Image::create(w, h));
    image.fill(0xFF000000u | colour);
    return image;
}

// Page i of a book: grey-blue, its green channel telling the page.
uint32_t PageColour(int book) { return 0x304060u + (static_cast<uint32_t>(book) * 16u << 8); }
constexpr uint32_t kFront = 0x803020u, kBack = 0x208030u;

std::unique_ptr<FakeDocument> Book(int pages, bool leftToRight, tagSIZE size) {
    auto doc = std::make_unique<FakeDocument>(pages, size, leftToRight);
    doc->SetFilePath("/books/atlas.kvr");
    for (int i = 0; i < pages; ++i) doc->SetPagePicture(i, Filled(size.cx, size.cy, PageColour(i)));
    doc->SetCover(true, Filled(size.cx, size.cy, kFront));
    doc->SetCover(false, Filled(size.cx, size.cy, kBack));
    return doc;
}

std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// "Print to File" into `pdf`, as the dialog would give it.
std::shared_ptr<GtkPrintSettings> ToFile(const std::string& pdf) {
    GtkPrintSettings* s = gtk_print_settings_new();
    gtk_print_settings_set_printer(s, "Print to File");
    gtk_print_settings_set(s, GTK_PRINT_SETTINGS_OUTPUT_URI, ("file://" + pdf).c_str());
    gtk_print_settings_set(s, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    return std::shared_ptr<GtkPrintSettings>(s, [](GtkPrintSettings* p) { g_object_unref(p); });
}

// Runs `steps` one after the other from a timer, each until it answers true; after the cap
// the rest are given up and `giveUp` runs, so a failing test ends instead of hanging.
class Script : public wxTimer {
public:
    Script(std::vector<std::function<bool()>> steps, std::function<void()> giveUp, int capMs = 60000)
        : m_steps(std::move(steps)), m_giveUp(std::move(giveUp)), m_until(Clock::now() + std::chrono::milliseconds(capMs)) {
        Start(20);
    }
    void Notify() override {
        if (m_busy) return;
        m_busy = true;
        while (m_next < m_steps.size() && m_steps[m_next]()) ++m_next;
        if (m_next < m_steps.size() && Clock::now() > m_until && !m_gaveUp) {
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

struct Rendered {
    std::vector<gfx::Image> pages;
};
// The PDF's pages as pdftoppm draws them at `dpi`.
Rendered RenderPdf(const std::string& pdf, const std::string& folder, int dpi) {
    Shell("pdftoppm -r " + std::to_string(dpi) + " -png '" + pdf + "' '" + folder + "/page' 2>&1");
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".png" && e.path().filename().string().rfind("page", 0) == 0) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    Rendered out;
    for (const auto& f : files) {
        gfx::Result<gfx::Image> image = gfx::read_file(f);
        if (image) out.pages.push_back(std::move(*image));
    }
    return out;
}

::testing::AssertionResult Near(uint32_t got, uint32_t want, int tolerance = 6) {
    for (int shift : {16, 8, 0}) {
        const int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((want >> shift) & 0xFF);
        if (std::abs(a - b) > tolerance)
            return ::testing::AssertionFailure() << std::hex << (got & 0xFFFFFF) << " instead of " << want;
    }
    return ::testing::AssertionSuccess();
}

class PrintWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseEnglish();
        // The desktop's print system is not running here: printing to a file is the one way.
        g_object_set(gtk_settings_get_default(), "gtk-print-backends", "file", nullptr);
        delete wxLog::SetActiveTarget(new wxLogStderr);
        owner = new wxFrame(nullptr, wxID_ANY, "print owner", wxPoint(50, 50), wxSize(300, 200));
        owner->Show();
        ASSERT_TRUE(wintest::PumpUntil([&] { return wintest::ShownOnDisplay(owner); }, std::chrono::seconds(10)));
        ASSERT_TRUE(wintest::Settle());
    }
    void TearDown() override {
        owner->Destroy();
        EXPECT_TRUE(wintest::Settle());
    }
    wxFrame* owner = nullptr;
    kvrfixture::TempDir dir;
};

}  // namespace

TEST_F(PrintWindowTest, ThePrintDialogLeftWithEscPrintsNothingAndAPresetFileAndRangeComeBack) {
    PrintChoice choice;
    bool escaped = false;
    wxTimer esc;
    esc.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!escaped) escaped = KeyInPrintDialog("Escape");
    });
    esc.Start(500);
    const auto started = Clock::now();
    EXPECT_FALSE(ChoosePrinter(owner, 10, choice));
    esc.Stop();
    EXPECT_TRUE(escaped);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(60));
    EXPECT_FALSE(choice.settings);

    // The file and pages 2-4 preset; the user only presses Print (Return).
    const std::string pdf = dir.path() + "/chosen.pdf";
    std::shared_ptr<GtkPrintSettings> preset = ToFile(pdf);
    gtk_print_settings_set_print_pages(preset.get(), GTK_PRINT_PAGES_RANGES);
    GtkPageRange range{1, 3};
    gtk_print_settings_set_page_ranges(preset.get(), &range, 1);
    bool answered = false;
    wxTimer enter;
    enter.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // The dialog lists its printers a moment after it shows.
        if (!answered) answered = KeyInPrintDialog("Return");
    });
    enter.Start(1500);
    const bool chosen = ChoosePrinter(owner, 10, choice, preset.get());
    enter.Stop();
    EXPECT_TRUE(answered);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(choice.printerName, "Print to File");
    EXPECT_TRUE(choice.toFile);
    EXPECT_EQ(choice.range.first, 2);
    EXPECT_EQ(choice.range.last, 4);
    ASSERT_TRUE(choice.settings);
    const char* uri = gtk_print_settings_get(choice.settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI);
    EXPECT_EQ(std::string(uri ? uri : ""), "file://" + pdf);
    EXPECT_FALSE(fs::exists(pdf)) << "the dialog alone prints nothing";
}

// The user picks Letter paper on the dialog's page setup, asks for the page read ("Current
// page") and two copies: the file holds that page twice, on Letter.
TEST_F(PrintWindowTest, CurrentPageTwoCopiesAndLetterPaperChosenInTheDialogReachTheFile) {
    const std::string pdf = dir.path() + "/letter.pdf";
    std::shared_ptr<GtkPrintSettings> preset = ToFile(pdf);
    PrintChoice choice;
    bool letter = false, answered = false, gaveUp = false;
    const auto until = Clock::now() + std::chrono::seconds(60);
    wxTimer keys;
    keys.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!answered && !gaveUp && Clock::now() > until) gaveUp = KeyInPrintDialog("Escape");  // ends a failing test
        // The dialog lists its printers (and their papers) a moment after it shows.
        if (gaveUp) return;
        if (!letter) letter = PickPaperInPrintDialog(GTK_PAPER_NAME_LETTER);
        else if (!answered)
            answered = KeyInPrintDialog("alt+u") && KeyInPrintDialog("alt+s") && KeyInPrintDialog("ctrl+a") &&
                       KeyInPrintDialog("2") && KeyInPrintDialog("Tab") && KeyInPrintDialog("Return");
    });
    keys.Start(1500);
    const bool chosen = ChoosePrinter(owner, 10, choice, preset.get(), 7);
    keys.Stop();
    EXPECT_TRUE(letter) << "no Letter paper in the dialog";
    EXPECT_TRUE(answered);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(choice.range.first, 7);
    EXPECT_EQ(choice.range.last, 7);
    EXPECT_EQ(choice.copies, 2);

    // The tenth page of a right-to-left book is the dialog's page 7 read from its end: the
    // book's page 4 (index 3).
    auto doc = Book(10, false, {600, 800});
    doc->SetViewMode(1);
    CPrintJob job(doc.get(), 1.0f);
    bool ended = false;
    Script guard({[&] { return ended; }}, [&] { job.Cancel(); }, 120000);
    EXPECT_TRUE(PrintChosen(job, owner, choice, false, false, "letter"));
    ended = true;
    const std::string info = Shell("pdfinfo '" + pdf + "' 2>&1");
    EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
    EXPECT_NE(info.find("612 x 792 pts (letter)"), std::string::npos) << info;
    Rendered r = RenderPdf(pdf, dir.path(), 30);
    ASSERT_EQ(r.pages.size(), 2u);
    for (const gfx::Image& p : r.pages) EXPECT_TRUE(Near(p.pixel(p.width() / 2, p.height() / 2), PageColour(3)));
}

TEST_F(PrintWindowTest, PagesTwoToFourOfARightToLeftBookPrintToAPdfWithAnnotationsAndCovers) {
    auto doc = Book(10, false, {600, 800});
    doc->SetViewMode(1);
    // A red scribble across the middle of the book's page 9 (index 8) and a bookmark there.
    auto* red = static_cast<CScribbleAnnotation*>(doc->AddAnnotation(ANNOT_SCRIBBLE));
    red->m_nPage = 8;
    red->m_colour = 0x0000FF;
    red->m_nThickness = 60;
    red->SetPoints({}, {{50, 400}, {550, 400}});
    auto* mark = static_cast<CBookmarkAnnotation*>(doc->AddAnnotation(ANNOT_BOOKMARK));
    mark->m_nPage = 8;
    mark->m_colour = 0x00FFFF;

    struct Case {
        bool covers;
        int sheets;
        const char* lastText;
    } cases[] = {{false, 3, "Printing 3/3 (100%)"}, {true, 5, "Printing 5/5 (100%)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.covers ? "with covers" : "without covers");
        const std::string pdf = dir.path() + (c.covers ? "/covers.pdf" : "/pages.pdf");
        PrintChoice choice{ToFile(pdf), "Print to File", {2, 4}, true};
        CPrintJob job(doc.get(), 1.0f);
        CPrintJob::Options options;
        options.range = choice.range;
        options.annotations = true;
        options.covers = c.covers;
        CPrintProgressDlg progress(owner, job, options, choice, "atlas");
        Script guard({[&] { return !progress.IsModal(); }}, [&] { job.Cancel(); });
        progress.ShowModal();
        EXPECT_TRUE(progress.Printed());
        EXPECT_EQ(progress.ProgressText().utf8_string(), c.lastText);
        EXPECT_FALSE(job.IsBusy());

        const std::string info = Shell("pdfinfo '" + pdf + "' 2>&1");
        EXPECT_NE(info.find("Pages:           " + std::to_string(c.sheets)), std::string::npos) << info;
        EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
        const std::string pictures = dir.path() + (c.covers ? "/covers" : "/pages");
        fs::create_directories(pictures);
        Rendered r = RenderPdf(pdf, pictures, 30);
        ASSERT_EQ(r.pages.size(), static_cast<size_t>(c.sheets));
        const uint32_t want[] = {PageColour(8), PageColour(7), PageColour(6), kFront, kBack};
        for (int i = 0; i < c.sheets; ++i) {
            const gfx::Image& p = r.pages[i];
            EXPECT_GT(p.height(), p.width()) << "portrait";
            // A point a quarter down the page, away from the scribble.
            EXPECT_TRUE(Near(p.pixel(p.width() / 2, p.height() / 4), want[i])) << "sheet " << i + 1;
            // The page is centred: the paper's corner stays white.
            EXPECT_TRUE(Near(p.pixel(2, 2), 0xFFFFFF)) << "sheet " << i + 1;
        }
        // The scribble on the first sheet (the book's page 9): red over the page at half alpha.
        const gfx::Image& first = r.pages[0];
        const uint32_t mid = first.pixel(first.width() / 2, first.height() / 2);
        const uint32_t page = PageColour(8);
        const uint32_t blended = (((0xFF + ((page >> 16) & 0xFF)) / 2) << 16) | (((page >> 8) & 0xFF) / 2) << 8 | ((page & 0xFF) / 2);
        EXPECT_TRUE(Near(mid, blended, 10));
        // Not on the second sheet; and no bookmark colour (cyan) anywhere on the first.
        const gfx::Image& second = r.pages[1];
        EXPECT_TRUE(Near(second.pixel(second.width() / 2, second.height() / 2), PageColour(7)));
        for (int y = 0; y < first.height(); ++y)
            for (int x = 0; x < first.width(); ++x) {
                const uint32_t px = first.pixel(x, y) & 0xFFFFFF;
                ASSERT_FALSE(((px >> 16) & 0xFF) < 40 && ((px >> 8) & 0xFF) > 200 && (px & 0xFF) > 200) << x << "," << y;
            }
    }
}

TEST_F(PrintWindowTest, ALandscapePageFillsThePrintableWidthCentredVertically) {
    auto doc = Book(1, true, {800, 400});
    const std::string pdf = dir.path() + "/wide.pdf";
    PrintChoice choice{ToFile(pdf), "Print to File", {1, 1}, true};
    CPrintJob job(doc.get(), 1.0f);
    CPrintJob::Options options;
    options.range = choice.range;
    CPrintProgressDlg progress(owner, job, options, choice, "wide");
    Script guard({[&] { return !progress.IsModal(); }}, [&] { job.Cancel(); });
    progress.ShowModal();
    ASSERT_TRUE(progress.Printed());
    Rendered r = RenderPdf(pdf, dir.path(), 40);
    ASSERT_EQ(r.pages.size(), 1u);
    const gfx::Image& p = r.pages[0];
    // Find the coloured band's rows and columns along the centre lines.
    int top = -1, bottom = -1, left = -1, right = -1;
    for (int y = 0; y < p.height(); ++y)
        if (Near(p.pixel(p.width() / 2, y), PageColour(0))) {
            if (top < 0) top = y;
            bottom = y;
        }
    for (int x = 0; x < p.width(); ++x)
        if (Near(p.pixel(x, p.height() / 2), PageColour(0))) {
            if (left < 0) left = x;
            right = x;
        }
    ASSERT_GE(top, 0);
    // Equal blank bands above and below within the printable area (the paper's own margins
    // differ at the top and bottom), within two pixels; at the sides only the margins.
    GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
    const double marginTop = gtk_paper_size_get_default_top_margin(a4, GTK_UNIT_INCH) * 40;
    const double marginBottom = gtk_paper_size_get_default_bottom_margin(a4, GTK_UNIT_INCH) * 40;
    const double marginLeft = gtk_paper_size_get_default_left_margin(a4, GTK_UNIT_INCH) * 40;
    gtk_paper_size_free(a4);
    EXPECT_NEAR(top - marginTop, p.height() - 1 - bottom - marginBottom, 2);
    EXPECT_NEAR(left, p.width() - 1 - right, 2);
    EXPECT_NEAR(left, marginLeft, 2);
    // Twice as wide as high, as the page.
    EXPECT_NEAR(static_cast<double>(right - left + 1) / (bottom - top + 1), 2.0, 0.05);
}

TEST_F(PrintWindowTest, CancelDuringTheThirdOfFiveSheetsEndsTheRunWithNoCover) {
    auto doc = Book(3, true, {600, 800});
    const std::string pdf = dir.path() + "/cancelled.pdf";
    PrintChoice choice{ToFile(pdf), "Print to File", {1, 3}, true};
    CPrintJob job(doc.get(), 1.0f);
    std::atomic<int> highest{0};
    job.SetBeforeSheet([&](int sheet) {
        highest = std::max(highest.load(), sheet);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a slow book
    });
    CPrintJob::Options options;
    options.range = choice.range;
    options.covers = true;
    CPrintProgressDlg progress(owner, job, options, choice, "slow");
    bool secondStarted = true, grey = false, stayed = false;
    Script script(
        {
            [&] { return progress.ProgressText().utf8_string().find("3/5") != std::string::npos; },
            [&] {
                // A second run while this one is busy starts no thread.
                secondStarted = job.StartPrintThread(options, nullptr);
                wxCommandEvent press(wxEVT_BUTTON, 2);
                press.SetEventObject(progress.FindWindow(2));
                progress.GetEventHandler()->ProcessEvent(press);
                grey = !progress.FindWindow(2)->IsEnabled();
                stayed = progress.IsModal();
                return true;
            },
        },
        [&] { job.Cancel(); });
    const auto started = Clock::now();
    progress.ShowModal();
    EXPECT_TRUE(script.Finished());
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(30));
    EXPECT_FALSE(progress.Printed());
    EXPECT_FALSE(secondStarted);
    EXPECT_TRUE(grey);
    EXPECT_TRUE(stayed);
    EXPECT_LE(highest.load(), 3) << "no cover was made";
    EXPECT_FALSE(job.IsBusy());
    // The window is usable afterwards: a new run of the same job prints.
    PrintChoice again{ToFile(dir.path() + "/again.pdf"), "Print to File", {1, 1}, true};
    job.SetBeforeSheet(nullptr);
    CPrintJob::Options one;
    one.range = again.range;
    CPrintProgressDlg next(owner, job, one, again, "again");
    Script guard({[&] { return !next.IsModal(); }}, [&] { job.Cancel(); });
    next.ShowModal();
    EXPECT_TRUE(next.Printed());
    EXPECT_TRUE(fs::exists(dir.path() + "/again.pdf"));
}

// A print to a file cancelled as it starts or on its third sheet leaves no file behind: no
// new one, and a file that was there before stays byte for byte; nothing else is left in the
// folder either.
TEST_F(PrintWindowTest, ACancelledPrintToAFileLeavesNoPartOfAFile) {
    struct Case {
        const char* what;
        bool before;         // a file of the user's is there already
        const char* cancelAt;  // the progress text the cancel waits for; empty: as soon as the run shows;
                               // none: as the dialog shows, before the printer has begun
    } cases[] = {
        {"new file, cancelled on the third sheet", false, "3/5"},
        {"new file, cancelled at the start", false, ""},
        {"earlier file, cancelled on the third sheet", true, "3/5"},
        {"earlier file, cancelled at the start", true, ""},
        {"new file, cancelled before the printer began", false, nullptr},
        {"earlier file, cancelled before the printer began", true, nullptr},
    };
    auto doc = Book(3, true, {600, 800});
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir.path() + "/run" + std::to_string(++n);
        fs::create_directories(folder);
        const std::string pdf = folder + "/book.pdf";
        const std::string earlier = "%PDF-1.4 the user's own file\n";
        if (c.before) std::ofstream(pdf, std::ios::binary) << earlier;
        PrintChoice choice{ToFile(pdf), "Print to File", {1, 3}, true};
        CPrintJob job(doc.get(), 1.0f);
        job.SetBeforeSheet([](int) { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });  // a slow book
        CPrintJob::Options options;
        options.range = choice.range;
        options.covers = true;
        CPrintProgressDlg progress(owner, job, options, choice, "cancelled");
        const auto pressCancel = [&] {
            wxCommandEvent press(wxEVT_BUTTON, 2);
            press.SetEventObject(progress.FindWindow(2));
            progress.GetEventHandler()->ProcessEvent(press);
        };
        if (!c.cancelAt)
            progress.Bind(wxEVT_INIT_DIALOG, [&](wxInitDialogEvent& e) {
                e.Skip();
                pressCancel();
            });
        const std::string at = c.cancelAt ? c.cancelAt : "";
        std::vector<std::function<bool()>> steps;
        if (c.cancelAt)  // else pressed already
            steps.push_back([&] {
                if (!progress.IsModal()) return false;
                if (!at.empty() && progress.ProgressText().utf8_string().find(at) == std::string::npos) return false;
                pressCancel();
                return true;
            });
        Script script(std::move(steps), [&] { job.Cancel(); });
        progress.ShowModal();
        EXPECT_TRUE(script.Finished());
        EXPECT_FALSE(progress.Printed());
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().filename().string());
        if (c.before) {
            EXPECT_EQ(files, std::vector<std::string>{"book.pdf"});
            std::ifstream in(pdf, std::ios::binary);
            std::stringstream kept;
            kept << in.rdbuf();
            EXPECT_TRUE(kept.str() == earlier) << "the earlier file now holds " << kept.str().size() << " bytes";
        } else {
            EXPECT_TRUE(files.empty()) << files.front();
        }
    }
}

// A file the print cannot write (its folder is not there): a box names the file and why, the
// run ends unprinted and nothing is left behind.
TEST_F(PrintWindowTest, AFileThatCannotBeWrittenIsNamedInABox) {
    auto doc = Book(2, true, {600, 800});
    const std::string pdf = dir.path() + "/gone/book.pdf";
    PrintChoice choice{ToFile(pdf), "Print to File", {1, 2}, true};
    CPrintJob job(doc.get(), 1.0f);
    CPrintJob::Options options;
    options.range = choice.range;
    CPrintProgressDlg progress(owner, job, options, choice, "nowhere");
    // The box shows (the programs on this display are otherwise told to show none).
    struct ShownBoxes {
        ShownBoxes() { unsetenv("QUORVANE_NO_MODAL"); }
        ~ShownBoxes() { setenv("QUORVANE_NO_MODAL", "1", 1); }
    } shown;
    wintest::BoxAnswerer boxes;
    Script guard({[&] { return !progress.IsModal(); }}, [&] { job.Cancel(); });
    progress.ShowModal();
    EXPECT_FALSE(progress.Printed());
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "The printed file could not be written: " + dir.path() + "/gone: No such file or directory");
    EXPECT_FALSE(fs::exists(dir.path() + "/gone"));
    EXPECT_FALSE(job.IsBusy());
}

// The memo band's buttons are drawn with a magenta key colour that the screen leaves out; on
// paper it is left out as well, the rest of each button kept.
TEST(MemoPicturesOnPaper, TheButtonsKeyColourIsLeftOut) {
    const char* bin = std::getenv("QUORVANE_BIN_DIR");
    res::SetActive(res::ResourceLibrary::Load("Resource2DENG", bin ? bin : "."));
    ASSERT_TRUE(res::Active());
    const print::MemoPictures pictures = print::LoadMemoPictures();
    for (const auto& button : {pictures.button131, pictures.button134, pictures.button137}) {
        ASSERT_TRUE(button);
        int leftOut = 0, kept = 0;
        for (int y = 0; y < button->height(); ++y)
            for (int x = 0; x < button->width(); ++x) {
                const uint32_t p = button->row(y)[x];
                ASSERT_FALSE((p >> 24) != 0 && (p & 0xFFFFFF) == 0xFF00FF) << "magenta at " << x << "," << y;
                (p >> 24 == 0 ? leftOut : kept)++;
            }
        EXPECT_GT(leftOut, 0);
        EXPECT_GT(kept, 0);
    }
    res::SetActive(nullptr);
}

