/*
 * Opens, looks up, activates and closes documents, keeping each one with its key and child frame
 * as an entry in m_docs. The entry owns the document but only points to the frame.
 * OpenDocumentFile builds the entry locally and lists it once the load succeeds. Closing runs the
 * other way: the document is closed, its frame detached, and only then is the document destroyed.
 * Without a container no frames are made and the list alone serves.
 */
#include "reader/shell/frame/wx/doc_manager.h"

#include "reader/dialogs/load_progress_dlg.h"
#include "reader/document/viewer_doc.h"
#include "reader/pageview/wx/viewer_view.h"
#include "reader/shell/frame/wx/child_frame.h"
#include "reader/shell/frame/wx/doc_frame.h"
#include "reader/shell/frame/wx/mdi_client.h"

CDocManager::CDocManager() : m_pDocFrame(std::make_shared<CReaderDocFrame>(this)) {}
CDocManager::~CDocManager() = default;

C2DViewerDoc* CDocManager::FindOpen(const std::string& path) const {
    const DocumentKey key = DocumentKey::Of(path);
    for (const Entry& e : m_docs)
        if (e.key == key) return e.doc.get();
    return nullptr;
}

C2DViewerDoc* CDocManager::OpenDocumentFile(const std::string& path) {
    if (C2DViewerDoc* open = FindOpen(path)) {
        Activate(open);
        return open;
    }
    Entry entry;
    entry.key = DocumentKey::Of(path);  // the file as it is opened now
    entry.doc = std::make_unique<C2DViewerDoc>(m_pDocFrame, nullptr);
    // Moving the entry into the list later leaves the document at the same address, so this
    // pointer outlives the move.
    C2DViewerDoc* doc = entry.doc.get();
    doc->SetLoadWindowFactory([](std::shared_ptr<LoadProgressLink> link) {
        return std::make_unique<CLoadProgressDlg>(nullptr, std::move(link));
    });
    doc->m_onCloseRequest = [this](C2DViewerDoc* d) { CloseDocument(d); };
    if (m_pContainer) {
        entry.frame = new CChildFrame(m_pContainer, doc);
        entry.frame->Hide();
        doc->SetViewHost(entry.frame);
        CChildFrame* frame = entry.frame;
        doc->m_onChanged = [frame] { frame->GetActiveView()->Refresh(); };
    }
    // A count rather than a flag: events handled during the load may start another open, and the
    // inner one's end must not clear the outer one's state.
    ++m_nOpening;
    const bool opened = doc->OnOpenDocument(path);
    --m_nOpening;
    if (!opened) {
        doc->OnCloseDocument();
        if (entry.frame) {
            entry.frame->DetachDocument();
            entry.frame->Destroy();
        }
    } else {
        if (m_pContainer && entry.frame) m_pContainer->AddChild(entry.frame);
        // Listed before the notice, so a listener's Count() already includes the new document.
        // While it loads, FindOpen cannot see it.
        m_docs.push_back(std::move(entry));
        if (m_onOpenClose) m_onOpenClose(doc, true);
    }
    if (m_onOpenEnded) m_onOpenEnded();
    return opened ? doc : nullptr;
}

void CDocManager::Activate(C2DViewerDoc* doc) {
    for (Entry& e : m_docs)
        if (e.doc.get() == doc && m_pContainer && e.frame) m_pContainer->Activate(e.frame);
}

C2DViewerDoc* CDocManager::ActiveDocument() const {
    // With no container the last opened document stands as the active one.
    if (!m_pContainer) return m_docs.empty() ? nullptr : m_docs.back().doc.get();
    for (const Entry& e : m_docs)
        if (e.frame && e.frame == m_pContainer->ActiveChild()) return e.doc.get();
    return nullptr;
}

bool CDocManager::PrepareCloseAll() {
    // One pass: a document that accepts is closed without waiting for its page view. Its
    // frame keeps its rectangle as a single close does.
    for (Entry& e : m_docs) {
        if (!e.doc->PrepareClose()) return false;
        e.doc->SetCloseBegun();
        if (e.frame) e.frame->StoreRect();
    }
    return true;
}

void CDocManager::CloseAll() {
    // Each leaves the list before the next closes, so the last one knows it is the last.
    while (!m_docs.empty()) {
        // The local entry keeps the document alive until the end of this pass, after its frame has
        // let go of it.
        Entry e = std::move(m_docs.front());
        m_docs.erase(m_docs.begin());
        if (m_onOpenClose) m_onOpenClose(e.doc.get(), false);
        e.doc->OnCloseDocument();
        if (e.frame) e.frame->DetachDocument();
        if (m_pContainer && e.frame) m_pContainer->RemoveChild(e.frame);
    }
}

bool CDocManager::CloseDocument(C2DViewerDoc* doc) {
    for (auto it = m_docs.begin(); it != m_docs.end(); ++it) {
        if (it->doc.get() != doc) continue;
        // The frame asks the document and keeps its rectangle for the next start.
        if (it->frame ? !it->frame->OnClose() : !doc->PrepareClose()) return false;
        // The document is still listed here, so Count() reads 1 when the last one closes; in
        // CloseAll it would read 0.
        if (m_onOpenClose) m_onOpenClose(doc, false);
        // The document stops serving notices before its views go.
        doc->OnCloseDocument();
        CChildFrame* frame = it->frame;
        if (frame) frame->DetachDocument();
        // Destroys the document and invalidates the iterator, which is why the frame pointer was
        // copied out first.
        m_docs.erase(it);
        if (m_pContainer && frame) {
            m_pContainer->RemoveChild(frame);
            if (!m_docs.empty() && m_docs.back().frame) m_pContainer->Activate(m_docs.back().frame);
        }
        return true;
    }
    return false;
}

C2DViewerDoc* CDocManager::NextDocument() const {
    if (m_docs.empty()) return nullptr;
    C2DViewerDoc* active = ActiveDocument();
    // With three documents and the last active, (2 + 1) % 3 gives 0, the first. A sole document is
    // its own successor; with none active the first is returned.
    for (size_t i = 0; i < m_docs.size(); ++i)
        if (m_docs[i].doc.get() == active) return m_docs[(i + 1) % m_docs.size()].doc.get();
    return m_docs.front().doc.get();
}

std::vector<C2DViewerDoc*> CDocManager::Documents() const {
    std::vector<C2DViewerDoc*> docs;
    for (const Entry& e : m_docs) docs.push_back(e.doc.get());
    return docs;
}
