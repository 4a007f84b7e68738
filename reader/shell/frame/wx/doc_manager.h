#pragma once
// The reader's own small document manager: one template (C2DViewerDoc, CChildFrame,
// C2DViewerView) and the open documents in order.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reader/document/document_key.h"

class C2DViewerDoc;
class CChildFrame;
class CMDIClientWnd;
class IDocFrame;

class CDocManager {
public:
    CDocManager();
    ~CDocManager();
    void SetContainer(CMDIClientWnd* container) { m_pContainer = container; }
    // Opens a document, or activates it when that book is open already (whatever spelling
    // of its path: see DocumentKey). As the template does, the child frame and the page view
    // come first; a failed open removes both.
    C2DViewerDoc* OpenDocumentFile(const std::string& path);
    C2DViewerDoc* FindOpen(const std::string& path) const;
    void Activate(C2DViewerDoc* doc);
    C2DViewerDoc* ActiveDocument() const;
    // Each document is asked first (its frame keeping its rectangle); false when one refuses.
    bool PrepareCloseAll();
    void CloseAll();
    size_t Count() const { return m_docs.size(); }
    // Asks the document, then closes it and its frame; false when it refused.
    bool CloseDocument(C2DViewerDoc* doc);
    // The document after the active one (wrapping), or null.
    C2DViewerDoc* NextDocument() const;
    // Told after a document opened (true) and before it closes (false).
    std::function<void(C2DViewerDoc*, bool opened)> m_onOpenClose;
    // A document is opening: its loading window runs a loop of its own, in which the frame's
    // other events (a close among them) are handled.
    bool IsOpening() const { return m_nOpening > 0; }
    // Told when an open has ended, whether the book opened or not.
    std::function<void()> m_onOpenEnded;
    // The open documents in the order they were opened.
    std::vector<C2DViewerDoc*> Documents() const;

private:
    struct Entry {
        DocumentKey key;
        std::unique_ptr<C2DViewerDoc> doc;
        CChildFrame* frame = nullptr;
    };
    std::vector<Entry> m_docs;
    CMDIClientWnd* m_pContainer = nullptr;
    std::shared_ptr<IDocFrame> m_pDocFrame;
    int m_nOpening = 0;
};
