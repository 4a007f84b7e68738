#pragma once
// The reader's in-process window messages (ids of messages.h) as one wx event type carrying
// the message id and its two parameters; posted with wxQueueEvent or wxPostEvent.
#include <wx/event.h>

class CReaderMessageEvent : public wxEvent {
public:
    CReaderMessageEvent(unsigned message = 0, long wParam = 0, long lParam = 0);
    wxEvent* Clone() const override { return new CReaderMessageEvent(*this); }
    unsigned Message() const { return m_message; }
    long WParam() const { return m_wParam; }
    long LParam() const { return m_lParam; }

private:
    unsigned m_message;
    long m_wParam;
    long m_lParam;
};

wxDECLARE_EVENT(EVT_READER_MESSAGE, CReaderMessageEvent);

// Queues a message for `target` (a PostMessage).
void PostReaderMessage(wxEvtHandler* target, unsigned message, long wParam = 0, long lParam = 0);
