#include "desktop/desktop_session.h"

#include <gdk/gdk.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <wx/translation.h>
#include <wx/uilocale.h>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "platform/paths.h"

namespace desktop {
namespace {

std::string g_startupId;

// The program's icons, read on a worker from SetProgramIdentity until UseProgramIcons takes them.
struct ProgramIcons {
    std::thread reader;
    std::vector<GdkPixbuf*> read;  // owned; written only by the reader until it is joined
    std::string name;
    bool used = false;

    ~ProgramIcons() {
        if (reader.joinable()) reader.join();
        for (GdkPixbuf* pixbuf : read) g_object_unref(pixbuf);
    }
};

// The toolkit's translations, read on a worker from UseUserLocale until UseToolkitTexts gives
// them to the toolkit.
struct ToolkitTexts {
    std::thread reader;
    std::unique_ptr<wxTranslations> read;  // written only by the reader until it is joined

    ~ToolkitTexts() {
        if (reader.joinable()) reader.join();
    }
};

ToolkitTexts& Texts() {
    static ToolkitTexts texts;
    return texts;
}

ProgramIcons& Icons() {
    static ProgramIcons icons;
    return icons;
}

// The user's key and button presses anywhere on the display, counted as the X server reports
// them to every program that asks (raw input events on the root window, which come before the
// focus change a click makes). A box tells by them whether the keyboard left it by the user's
// doing.
unsigned long g_userPresses = 0;
int g_inputOpcode = -1;

GdkFilterReturn CountUserPresses(GdkXEvent* xevent, GdkEvent*, gpointer) {
    const XEvent* event = static_cast<const XEvent*>(xevent);
    if (event->type == GenericEvent && event->xcookie.extension == g_inputOpcode &&
        (event->xcookie.evtype == XI_RawKeyPress || event->xcookie.evtype == XI_RawButtonPress))
        ++g_userPresses;
    return GDK_FILTER_CONTINUE;
}

// Starts counting the user's presses, once; false when the display cannot report them.
bool WatchUserPresses(GdkWindow* window) {
    static int state = 0;  // 0: not tried, 1: counting, -1: cannot
    if (state) return state > 0;
    state = -1;
    Display* display = GDK_WINDOW_XDISPLAY(window);
    int event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &g_inputOpcode, &event, &error)) return false;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask {XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    GdkDisplay* gdkDisplay = gdk_window_get_display(window);
    gdk_x11_display_error_trap_push(gdkDisplay);
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    if (gdk_x11_display_error_trap_pop(gdkDisplay) != 0) return false;
    gdk_window_add_filter(nullptr, CountUserPresses, nullptr);
    state = 1;
    return true;
}

// A held box: when it first had the keyboard (an X server time), the user's presses counted
// then, and how often it has asked for the keyboard back. A program that keeps taking the
// keyboard is not fought for long.
struct KeyboardHold {
    guint32 since = 0;
    unsigned long presses = 0;
    int asked = 0;
};
constexpr int kMaxKeyboardRequests = 8;

void OnBoxActiveChanged(GObject* object, GParamSpec*, gpointer data) {
    auto* hold = static_cast<KeyboardHold*>(data);
    GtkWindow* box = GTK_WINDOW(object);
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(box));
    if (!window || !GDK_IS_X11_WINDOW(window) || !gtk_widget_get_mapped(GTK_WIDGET(box))) return;
    if (gtk_window_is_active(box)) {
        if (!hold->since && WatchUserPresses(window)) {
            hold->since = gdk_x11_get_server_time(window);
            hold->presses = g_userPresses;
        }
        return;
    }
    // Not before it had the keyboard, and not from another window of this program.
    if (!hold->since || hold->asked >= kMaxKeyboardRequests) return;
    // The user pressed a key or a button since: where the keyboard went is the user's choice,
    // for as long as the box is up.
    if (g_userPresses != hold->presses) {
        hold->asked = kMaxKeyboardRequests;
        return;
    }
    GList* windows = gtk_window_list_toplevels();
    bool ours = false;
    for (GList* w = windows; w; w = w->next) ours = ours || gtk_window_is_active(GTK_WINDOW(w->data));
    g_list_free(windows);
    if (ours) return;
    ++hold->asked;
    gtk_window_present_with_time(box, hold->since);
}

gboolean OnWidgetShown(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    if (count < 1) return TRUE;
    GObject* widget = static_cast<GObject*>(g_value_peek_pointer(&values[0]));
    if (widget && GTK_IS_WINDOW(widget) && !g_object_get_data(widget, "quorvane-keyboard-hold")) HoldKeyboard(widget);
    return TRUE;
}

}  // namespace

void SetProgramIdentity(const std::string& instanceName, const std::string& className,
                        const std::string& displayName) {
    // A window's X class comes from these two when it is made.
    g_set_prgname(instanceName.c_str());
    gdk_set_program_class(className.c_str());
    g_set_application_name(displayName.c_str());

    std::vector<std::string> files;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        files.push_back(platform::JoinPath(platform::DataDir(),
                                           "icons/" + instanceName + "-" + std::to_string(size) + ".png"));
    ProgramIcons& icons = Icons();
    if (icons.reader.joinable()) icons.reader.join();
    icons.name = instanceName;
    icons.used = false;
    icons.read.clear();
    // The pictures are decoded on a worker while the first window is made.
    icons.reader = std::thread([&icons, files = std::move(files)] {
        for (const std::string& file : files)
            if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr)) icons.read.push_back(pixbuf);
    });
}

void UseProgramIcons() {
    ProgramIcons& icons = Icons();
    if (icons.used) return;
    icons.used = true;
    if (icons.reader.joinable()) icons.reader.join();
    if (icons.read.empty()) {
        if (!icons.name.empty()) gtk_window_set_default_icon_name(icons.name.c_str());
        return;
    }
    GList* all = nullptr;
    GdkPixbuf* smallest = nullptr;
    for (GdkPixbuf* pixbuf : icons.read) {
        all = g_list_append(all, pixbuf);
        if (!smallest || gdk_pixbuf_get_width(pixbuf) < gdk_pixbuf_get_width(smallest)) smallest = pixbuf;
    }
    // Windows made from here on take them by themselves.
    gtk_window_set_default_icon_list(all);
    // Those made before carry none yet: a window no task list shows takes only the smallest.
    GList* one = g_list_append(nullptr, smallest);
    GList* windows = gtk_window_list_toplevels();
    for (GList* n = windows; n; n = n->next) {
        GtkWindow* window = GTK_WINDOW(n->data);
        if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL) continue;
        if (GList* own = gtk_window_get_icon_list(window)) {
            g_list_free(own);  // its own icons stay
            continue;
        }
        gtk_window_set_icon_list(window, gtk_window_get_skip_taskbar_hint(window) ? one : all);
    }
    g_list_free(windows);
    g_list_free(one);
    g_list_free(all);
    for (GdkPixbuf* pixbuf : icons.read) g_object_unref(pixbuf);
    icons.read.clear();
}

bool UseUserLocale(bool textsLater) {
    if (!wxUILocale::UseDefault()) return false;
    // Decimal commas in settings, logs and PDF files would break their readers.
    std::setlocale(LC_NUMERIC, "C");
    // The toolkit's own texts (standard buttons and dialogs) in the user's language: looking
    // for its catalog reads a folder of every language, which a worker may do meanwhile.
    ToolkitTexts& texts = Texts();
    if (texts.reader.joinable()) texts.reader.join();
    texts.reader = std::thread([&texts] {
        auto* translations = new wxTranslations;
        translations->AddStdCatalog();
        texts.read.reset(translations);
    });
    if (!textsLater) UseToolkitTexts();
    return true;
}

void UseToolkitTexts() {
    ToolkitTexts& texts = Texts();
    if (!texts.reader.joinable()) return;
    texts.reader.join();
    wxTranslations::Set(texts.read.release());  // the toolkit's from here
}

std::string TakeStartupId() {
    const char* id = std::getenv("DESKTOP_STARTUP_ID");
    g_startupId = id ? id : "";
    return g_startupId;
}

const std::string& StartupId() { return g_startupId; }

void PresentWindow(void* gtkWindow, const std::string& startupId) {
    if (!gtkWindow || !GTK_IS_WINDOW(gtkWindow)) return;
    GtkWindow* window = GTK_WINDOW(gtkWindow);
    // The id carries the launch's time stamp, so the window manager lets the window come
    // forward; setting it on a shown window also ends the launch feedback.
    if (!startupId.empty()) gtk_window_set_startup_id(window, startupId.c_str());
    gtk_window_present(window);
}

void HoldKeyboard(void* gtkWindow) {
    if (!gtkWindow || !GTK_IS_WINDOW(gtkWindow)) return;
    g_object_set_data(G_OBJECT(gtkWindow), "quorvane-keyboard-hold", gtkWindow);
    g_signal_connect_data(gtkWindow, "notify::is-active", G_CALLBACK(OnBoxActiveChanged), new KeyboardHold,
                          [](gpointer data, GClosure*) { delete static_cast<KeyboardHold*>(data); },
                          static_cast<GConnectFlags>(0));
}

HoldKeyboardOfShownWindows::HoldKeyboardOfShownWindows() {
    m_signal = g_signal_lookup("map", GTK_TYPE_WIDGET);
    if (m_signal) m_hook = g_signal_add_emission_hook(m_signal, 0, OnWidgetShown, nullptr, nullptr);
}

HoldKeyboardOfShownWindows::~HoldKeyboardOfShownWindows() {
    if (m_hook) g_signal_remove_emission_hook(m_signal, m_hook);
}

bool AddRecentFile(const std::string& path, const std::string& mimeType) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return false;
    const char* program = g_get_prgname();
    const std::string exec = std::string(program ? program : "quorvanereader") + " %f";
    GtkRecentData data {};
    data.mime_type = const_cast<gchar*>(mimeType.c_str());
    data.app_name = const_cast<gchar*>(g_get_application_name());
    data.app_exec = const_cast<gchar*>(exec.c_str());
    const bool added = gtk_recent_manager_add_full(gtk_recent_manager_get_default(), uri, &data);
    g_free(uri);
    return added;
}

}  // namespace desktop
