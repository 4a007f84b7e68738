#include "reader/ui/gtk_bridge.h"

#include <set>

#include <dlfcn.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <cstdint>

// Last, for its macros; the window attribute record only (the calls are looked up like GTK's).
#include <X11/Xlib.h>

namespace {

// GTK's drag entry points, looked up in the GTK library the toolkit already loaded (the
// build needs no GTK headers for three calls).
using MoveDrag = void (*)(void* window, int button, int x, int y, uint32_t time);
using ResizeDrag = void (*)(void* window, int edge, int button, int x, int y, uint32_t time);
using EventTime = uint32_t (*)();
using DefaultScreen = void* (*)();
using WidgetWindow = void* (*)(void* widget);
using SetFunctions = void (*)(void* gdkWindow, int functions);
using IsComposited = int (*)(void* screen);
using NewProvider = void* (*)();
using LoadCss = int (*)(void* provider, const char* data, long length, void** error);
using AddScreenProvider = void (*)(void* screen, void* provider, unsigned priority);
using SetName = void (*)(void* widget, const char* name);
using RootOrigin = void (*)(void* gdkWindow, int* x, int* y);
using DisplayOf = void* (*)(void* gdkWindow);
using XDisplayOf = Display* (*)(void* gdkDisplay);
using XidOf = unsigned long (*)(void* gdkWindow);
using GetAttributes = int (*)(Display* display, unsigned long window, XWindowAttributes* attributes);
using SetTransientFor = void (*)(void* gdkWindow, void* parentGdkWindow);
using RaiseWindow = void (*)(void* gdkWindow);
using SetWidgetTransientFor = void (*)(void* gtkWindow, void* parentGtkWindow);
using SetModal = void (*)(void* gtkWindow, int modal);
using DefaultIconList = void* (*)();
using SetIconList = void (*)(void* gtkWindow, void* list);
using PixbufWidth = int (*)(const void* pixbuf);
using ListPrepend = void* (*)(void* list, void* data);
using ListFree = void (*)(void* list);

// GList, as GLib lays it out.
struct IconListNode {
    void* data;
    IconListNode* next;
    IconListNode* prev;
};

// GdkWindowEdge values.
enum Edge { kNorthWest = 0, kNorth = 1, kNorthEast = 2, kWest = 3, kEast = 4, kSouthWest = 5, kSouth = 6, kSouthEast = 7 };

template <typename F>
F Lookup(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// Whether the X server shows the window: a top-level window is mapped by the window manager
// once it has framed and placed it (the toolkit counts it shown as soon as it asked). True
// when the display cannot be asked.
bool ShownByDisplay(void* gdkWindow) {
    static const auto displayOf = Lookup<DisplayOf>("gdk_window_get_display");
    static const auto xDisplayOf = Lookup<XDisplayOf>("gdk_x11_display_get_xdisplay");
    static const auto xidOf = Lookup<XidOf>("gdk_x11_window_get_xid");
    static const auto attributesOf = Lookup<GetAttributes>("XGetWindowAttributes");
    if (!displayOf || !xDisplayOf || !xidOf || !attributesOf) return true;
    void* display = displayOf(gdkWindow);
    Display* xDisplay = display ? xDisplayOf(display) : nullptr;
    if (!xDisplay) return true;
    XWindowAttributes attributes {};
    if (!attributesOf(xDisplay, xidOf(gdkWindow), &attributes)) return true;
    return attributes.map_state == IsViewable;
}

}  // namespace

namespace {
std::set<const wxWindow*> g_userDragged;  // UI thread only; compared, never followed
}  // namespace

bool TakeUserDragged(const wxWindow* window) { return g_userDragged.erase(window) > 0; }

bool BeginWindowDrag(wxTopLevelWindow* window, FrameHit hit, int x, int y) {
    if (!window || hit == FrameHit::Client) return false;
    g_userDragged.insert(window);
    void* widget = window->GetHandle();
    static const auto move = Lookup<MoveDrag>("gtk_window_begin_move_drag");
    static const auto resize = Lookup<ResizeDrag>("gtk_window_begin_resize_drag");
    static const auto now = Lookup<EventTime>("gtk_get_current_event_time");
    if (!widget || !move || !resize || !now) return false;
    if (hit == FrameHit::Caption) {
        move(widget, 1, x, y, now());
        return true;
    }
    int edge = kSouth;
    switch (hit) {
        case FrameHit::Top: edge = kNorth; break;
        case FrameHit::Left: edge = kWest; break;
        case FrameHit::Right: edge = kEast; break;
        case FrameHit::Bottom: edge = kSouth; break;
        case FrameHit::TopLeft: edge = kNorthWest; break;
        case FrameHit::TopRight: edge = kNorthEast; break;
        case FrameHit::BottomLeft: edge = kSouthWest; break;
        case FrameHit::BottomRight: edge = kSouthEast; break;
        default: return false;
    }
    resize(widget, edge, 1, x, y, now());
    return true;
}

bool ScreenIsComposited() {
    static const auto screen = Lookup<DefaultScreen>("gdk_screen_get_default");
    static const auto composited = Lookup<IsComposited>("gdk_screen_is_composited");
    void* s = screen ? screen() : nullptr;
    return s && composited && composited(s) != 0;
}

void AllowWindowResize(wxTopLevelWindow* window) {
    static const auto gdkWindowOf = Lookup<WidgetWindow>("gtk_widget_get_window");
    static const auto setFunctions = Lookup<SetFunctions>("gdk_window_set_functions");
    void* widget = window ? window->GetHandle() : nullptr;
    void* gdkWindow = widget && gdkWindowOf ? gdkWindowOf(widget) : nullptr;
    // Resize, move, minimise, maximise and close (GdkWMFunction bits).
    if (gdkWindow && setFunctions) setFunctions(gdkWindow, 2 | 4 | 8 | 16 | 32);
}

bool WindowOriginOnScreen(const wxTopLevelWindow* window, int* x, int* y) {
    static const auto gdkWindowOf = Lookup<WidgetWindow>("gtk_widget_get_window");
    static const auto rootOrigin = Lookup<RootOrigin>("gdk_window_get_root_origin");
    void* widget = window && window->IsShown() ? window->GetHandle() : nullptr;
    void* gdkWindow = widget && gdkWindowOf ? gdkWindowOf(widget) : nullptr;
    if (!gdkWindow || !rootOrigin || !x || !y) return false;
    // Until the window manager has mapped it, the window stands where the toolkit made it
    // (the screen's corner, for as long as a busy manager takes), not where it is placed.
    if (!ShownByDisplay(gdkWindow)) return false;
    rootOrigin(gdkWindow, x, y);
    return true;
}

bool RestateOwner(wxTopLevelWindow* window, const wxTopLevelWindow* owner) {
    static const auto gdkWindowOf = Lookup<WidgetWindow>("gtk_widget_get_window");
    static const auto setTransientFor = Lookup<SetTransientFor>("gdk_window_set_transient_for");
    void* widget = window && window->IsShown() ? window->GetHandle() : nullptr;
    void* ownerWidget = owner && owner->IsShown() ? owner->GetHandle() : nullptr;
    void* gdkWindow = widget && gdkWindowOf ? gdkWindowOf(widget) : nullptr;
    void* ownerGdkWindow = ownerWidget && gdkWindowOf ? gdkWindowOf(ownerWidget) : nullptr;
    if (!gdkWindow || !ownerGdkWindow || !setTransientFor) return false;
    // The hint is written again even when unchanged, so the manager reads it anew.
    setTransientFor(gdkWindow, ownerGdkWindow);
    return true;
}

bool RaiseWithoutActivating(wxTopLevelWindow* window) {
    static const auto gdkWindowOf = Lookup<WidgetWindow>("gtk_widget_get_window");
    static const auto raise = Lookup<RaiseWindow>("gdk_window_raise");
    void* widget = window && window->IsShown() ? window->GetHandle() : nullptr;
    void* gdkWindow = widget && gdkWindowOf ? gdkWindowOf(widget) : nullptr;
    if (!gdkWindow || !raise) return false;
    raise(gdkWindow);  // a restack request to the window manager; activation is not asked for
    return true;
}

bool SetWindowModal(wxTopLevelWindow* window, const wxTopLevelWindow* owner, bool modal) {
    static const auto setTransientFor = Lookup<SetWidgetTransientFor>("gtk_window_set_transient_for");
    static const auto setModal = Lookup<SetModal>("gtk_window_set_modal");
    void* widget = window ? window->GetHandle() : nullptr;
    if (!widget || !setModal) return false;
    if (modal && owner && owner != window && owner->GetHandle() && setTransientFor)
        setTransientFor(widget, owner->GetHandle());
    setModal(widget, modal ? 1 : 0);
    return true;
}

void UseCompactComboStyle(wxWindow* combo) {
    static const auto screen = Lookup<DefaultScreen>("gdk_screen_get_default");
    static const auto newProvider = Lookup<NewProvider>("gtk_css_provider_new");
    static const auto load = Lookup<LoadCss>("gtk_css_provider_load_from_data");
    static const auto add = Lookup<AddScreenProvider>("gtk_style_context_add_provider_for_screen");
    static const auto setName = Lookup<SetName>("gtk_widget_set_name");
    void* widget = combo ? combo->GetHandle() : nullptr;
    if (!widget || !screen || !newProvider || !load || !add || !setName) return;
    static constexpr char kName[] = "compact-combo";
    setName(widget, kName);
    // One style for every such box, given to the screen once (above the theme's, below
    // the user's own settings file).
    static bool added = false;
    if (added) return;
    void* provider = newProvider();
    static constexpr char kCss[] =
        "#compact-combo entry { padding-left: 3px; padding-right: 1px; min-height: 0; }"
        "#compact-combo button { padding-left: 2px; padding-right: 2px; min-width: 0; }";
    void* s = screen();
    if (!provider || !s || !load(provider, kCss, -1, nullptr)) return;
    // GTK_STYLE_PROVIDER_PRIORITY_APPLICATION
    add(s, provider, 600);
    added = true;
}

void UseSmallIcon(wxTopLevelWindow* window) {
    static const auto defaults = Lookup<DefaultIconList>("gtk_window_get_default_icon_list");
    static const auto setIcons = Lookup<SetIconList>("gtk_window_set_icon_list");
    static const auto widthOf = Lookup<PixbufWidth>("gdk_pixbuf_get_width");
    static const auto prepend = Lookup<ListPrepend>("g_list_prepend");
    static const auto freeList = Lookup<ListFree>("g_list_free");
    void* widget = window ? window->GetHandle() : nullptr;
    if (!widget || !defaults || !setIcons || !widthOf || !prepend || !freeList) return;
    // The list is the toolkit's own copy, its pictures not referenced: only the list is freed.
    auto* all = static_cast<IconListNode*>(defaults());
    void* smallest = nullptr;
    for (IconListNode* n = all; n; n = n->next)
        if (n->data && (!smallest || widthOf(n->data) < widthOf(smallest))) smallest = n->data;
    if (smallest) {
        void* one = prepend(nullptr, smallest);
        setIcons(widget, one);  // takes its own references
        freeList(one);
    }
    freeList(all);
}
