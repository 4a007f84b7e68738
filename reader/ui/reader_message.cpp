/*
 * Defines the message event and queues it for a target; wxQueueEvent takes ownership of the new
 * event, and a null target drops the message.
 */
#include "reader/ui/reader_message.h"

wxDEFINE_EVENT(EVT_READER_MESSAGE, CReaderMessageEvent);

CReaderMessageEvent::CReaderMessageEvent(unsigned message, long wParam, long lParam)
    : wxEvent(0, EVT_READER_MESSAGE), m_message(message), m_wParam(wParam), m_lParam(lParam) {}

void PostReaderMessage(wxEvtHandler* target, unsigned message, long wParam, long lParam) {
    if (target) wxQueueEvent(target, new CReaderMessageEvent(message, wParam, lParam));
}
