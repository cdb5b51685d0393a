// StopSignals on Windows: a hidden top-level window that hears the end of the session, and a console control handler.
#include "app/tray/StopSignals.h"

#include <QMetaObject>

#include <windows.h>

#include <atomic>

namespace {

const wchar_t kWindowClass[] = L"VardaleStopRequests";

// The one object that hears requests (one at a time).
std::atomic<StopSignals*> g_listener{nullptr};

// Windows asks every top-level window, hidden ones too, whether the session may
// end (WM_QUERYENDSESSION), then tells it that it ends (WM_ENDSESSION). The process
// may be ended as soon as that message is answered, so the program closes while
// it handles it: received() is emitted on this thread, which is the event loop's.
LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        if (wParam != FALSE) {
            if (StopSignals* listener = g_listener.load())
                emit listener->received();
        }
        return 0;
    default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

// Runs on a thread of the system's own. The program closes on the event loop's
// thread; the handler waits for that, as the system ends the process once a
// handler returns for the closing of the console, logging off or shutting down.
BOOL WINAPI consoleHandler(DWORD event)
{
    StopSignals* listener = g_listener.load();
    if (listener == nullptr)
        return FALSE;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        QMetaObject::invokeMethod(
            listener, [listener] { emit listener->received(); }, Qt::BlockingQueuedConnection);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

struct StopSignals::Source {
    HWND window = nullptr;
};

StopSignals::StopSignals(QObject* parent) : QObject(parent), m_source(std::make_unique<Source>())
{
    g_listener.store(this);
    const HINSTANCE module = ::GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = module;
    windowClass.lpszClassName = kWindowClass;
    ::RegisterClassW(&windowClass);  // fails harmlessly when registered before
    // Not a message-only window: those are not asked about the end of the session.
    m_source->window =
        ::CreateWindowExW(0, kWindowClass, L"Vardale", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, module, nullptr);
    ::SetConsoleCtrlHandler(consoleHandler, TRUE);
}

StopSignals::~StopSignals()
{
    ::SetConsoleCtrlHandler(consoleHandler, FALSE);
    g_listener.store(nullptr);
    if (m_source->window != nullptr)
        ::DestroyWindow(m_source->window);
}
