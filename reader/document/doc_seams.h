#pragma once
// What the document needs of the windows around it, as small interfaces: the main frame,
// the child frame's views, the loading window and the views that repaint when a page has
// decoded. The wx adapters live in reader/shell and reader/dialogs; tests give their own.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class C2DViewerDoc;
class CAnnotation;
class CLBFObject;
struct DocSearchHit;

// Box types as DoMessageBox takes them.
constexpr long kDocMsgStop = 0x10;
constexpr long kDocMsgWarning = 0x30;

// The main frame and the application as the document sees them (UI thread only).
class IDocFrame {
public:
    virtual ~IDocFrame() = default;
    // Brings a minimised main frame back and lays out its side panel before an open.
    virtual void RestoreForOpen() {}
    virtual void UpdateCaptionButtons() {}
    virtual void SetNonPageView(bool) {}
    virtual void EnableZoomBox(bool) {}
    virtual void UpdateDocumentBars(bool) {}
    virtual void UpdatePointerModeUI(int /*mode*/, C2DViewerDoc*) {}
    // The command id of the document's entry in the open-documents menus.
    virtual int AddOpenDocMenuItem(const std::string& /*title*/) { return 0; }
    virtual void UpdateMenusForViewMode(int /*mode*/, bool) {}
    virtual void UpdateDirectionTooltips(int /*mode*/) {}
    // Documents open besides `doc`.
    virtual int OtherOpenDocuments(const C2DViewerDoc* /*doc*/) { return 0; }
    virtual void ShowMessage(const std::string& text, long type) = 0;
    // The title given for this path on the command line, else the path itself.
    virtual std::string GetOpenTitle(const std::string& path) { return path; }
    // [Connect] UseAgentString.
    virtual int UseAgentString() { return 1; }
    // Posts a menu command to the main frame (the open-documents entries activate a book).
    virtual void PostCommand(int /*id*/) {}

    // --- closing and annotation files ----------------------------------------------------
    // A Yes/No question with the question icon; true for Yes. Without a window: No.
    virtual bool AskYesNo(const std::string& /*text*/, bool /*yesByDefault*/) { return false; }
    // The save dialog for an annotation file, starting at `defaultPath`; empty when left.
    virtual std::string ChooseAnnotationFile(const std::string& /*defaultPath*/) { return {}; }
    // The page-range dialog: the chosen pages (1-based); false when left.
    virtual bool ChoosePageRange(int /*pageCount*/, std::vector<int>& /*pages*/) { return false; }
    // The user's documents folder.
    virtual std::string DocumentsFolder() { return {}; }
    // The main frame's parts a closing document lets go of.
    virtual void StopSearch() {}
    virtual void RemoveOpenDocMenuItem(int /*menuId*/) {}
    virtual void HideSearchBar(bool) {}
    virtual void ExitFullScreen() {}
    virtual void HidePageSlider() {}
    virtual bool HasPageToolbar() { return false; }
    // The search bar forgets the results of a closed document.
    virtual void DocumentClosed(const C2DViewerDoc*) {}
};

// The child frame's hook for the views an open adds beside the page view (the reflow pair,
// the discrete reflow view and the group view); false when one cannot be made.
class IDocViewHost {
public:
    virtual ~IDocViewHost() = default;
    virtual bool CreateExtraViews(C2DViewerDoc* doc) = 0;
    // The close: the page view becomes the active view (setting the document's view mode),
    // then re-applies the document's default view without its frame part.
    virtual void SwitchToPageView(C2DViewerDoc*) {}
    virtual void ApplyDefaultView(bool /*withoutFrame*/) {}
    // The page view finishes its pending work and then asks for the close again; false when
    // there is no page view to wait for (the close goes on at once).
    virtual bool StartCloseTimer() { return false; }
};

// What the loader thread and the loading window share. The loader only stores here (and
// posts a call to the UI thread); the window reads it on its own timer and when that call
// comes, so the loader never waits for (or touches) a window.
struct LoadProgressLink {
    std::atomic<int> percent{-1};            // highest percentage the loader set
    std::atomic<bool> closeRequested{false};  // the loader is done with the window
    std::atomic<bool> windowClosed{false};    // the window has gone (user or loader)
    // Set, cleared and called on the UI thread only: the loader posts a call to it each time
    // its percentage grows, so the window shows that without waiting for its next poll.
    std::function<void()> onPercent;
    void SetObject(std::shared_ptr<CLBFObject> object) {
        std::lock_guard lock(mutex);
        this->object = std::move(object);
    }
    std::shared_ptr<CLBFObject> Object() const {
        std::lock_guard lock(mutex);
        return object;
    }

private:
    mutable std::mutex mutex;
    std::shared_ptr<CLBFObject> object;  // polled for its progress
};

// The loading window the document shows modally while the loader works.
class ILoadWindow {
public:
    virtual ~ILoadWindow() = default;
    virtual void SetFileName(const std::string& path) = 0;
    // Runs until the window closes (by itself at 100 %, by the loader, or by the user).
    virtual int RunModal() = 0;
};

// A view that repaints when the decode manager has finished a page; reached only through a
// handle the view clears when it goes (page numbers in the views' order).
class IPageNoticeSink {
public:
    virtual ~IPageNoticeSink() = default;
    virtual void OnPageDecoded(int page, int status) = 0;
    // `annotation` is about to be deleted: the view lets go of it (UI thread).
    virtual void OnAnnotationRemoved(const CAnnotation* /*annotation*/) {}
};

// The document's view slots, by the view modes they serve.
enum class DocViewSlot { Page, Reflow, ReflowLeft, DiscreteReflow, Group, Count };

// A view the document navigates: go to a page (command 1126, value the page in the views'
// order) or run a navigation command (first, previous, next, last, history back/forward,
// spreads). Registered by the view for its slot, cleared when it goes (UI thread only).
// The same views take the document's search-hit, selection and text-setting calls.
class IViewNavigator {
public:
    virtual ~IViewNavigator() = default;
    virtual int Navigate(int command, int value) = 0;
    // Highlights `count` text objects from entry `first` of the document's text-object list.
    virtual void ShowSearchHit(int /*first*/, int /*count*/) {}
    // The group view's road to a hit.
    virtual void GoToUnit(const DocSearchHit& /*hit*/) {}
    virtual void TakeFocus() {}
    virtual void ClearSelection() {}
    // The reflow text settings changed; `force` lays the text out again.
    virtual void ApplyTextSetting(bool /*force*/) {}
    // Repaints; the page view takes the view settings again first.
    virtual void RefreshView() {}
    // The main frame's annotation tool (0 none); a view keeps it only while it is the active one.
    virtual void SetAnnotationTool(int /*tool*/) {}
};

// Navigation commands.
constexpr int kCmdGotoPage = 1126;  // WM_GOTO_PAGE
constexpr int kCmdGotoReflowPage = 1146;
constexpr int kCmdFirstPage = 32783;
constexpr int kCmdPrevPage = 32784;
constexpr int kCmdNextPage = 32785;
constexpr int kCmdLastPage = 32787;
constexpr int kCmdHistoryBack = 32788;
constexpr int kCmdHistoryForward = 32789;
constexpr int kCmdNextSpread = 42778;
constexpr int kCmdPrevSpread = 42779;
