// A close the window manager asks for while "Désactiver" waits for its peers: the real main window
// on the xcb platform (tests/server/x11-netns-run starts a private Xvfb), the close sent as a
// window manager sends it (WM_DELETE_WINDOW), with raw peers on 127.0.0.1:8080 in a private
// network namespace.
#include "CueRecorder.h"
#include "MainWindowFixture.h"
#include "ModalAnswerer.h"
#include "NetTestSupport.h"
#include "RawPeer.h"

#include <QPushButton>
#include <QTest>

#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

using nettest::RawPeer;

namespace {

const QString kServerBusy = QStringLiteral("Le Serveur est utilisé. Avisez le(s) Client(s)");

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

// What a window manager sends for Alt+F4 or the close box, from a connection of its own.
bool askToClose(xcb_window_t window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(c, "WM_PROTOCOLS");
    event.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Checked, so the server has taken it before this connection goes.
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                    reinterpret_cast<const char*>(&event)));
    const bool sent = error == nullptr;
    std::free(error);
    xcb_disconnect(c);
    return sent;
}

} // namespace

class TestCloseDuringStop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void closeAskedDuringTheWaitActsOnceTheBoxIsAnswered();
};

void TestCloseDuringStop::initTestCase() {
    if (QGuiApplication::platformName() != "xcb")
        QSKIP("needs the xcb platform (tests/server/x11-netns-run)");
}

void TestCloseDuringStop::closeAskedDuringTheWaitActsOnceTheBoxIsAnswered() {
    CueRecorder cues;
    MainWindowFixture f;
    ModalAnswerer answerer;
    answerer.hold(true);
    f.child<QLineEdit>("addressEdit")->setText("127.0.0.1");
    f.child<QPushButton>("activateButton")->click();
    RawPeer a, b;
    QTRY_COMPARE(f.peerCount(), 2);

    // The close comes while the stop waits for the peers' threads, once it has shut their
    // connections down: the window is busy, so it waits in line.
    const auto window = xcb_window_t(f.window->winId());
    std::atomic<bool> asked{false};
    std::thread windowManager([&] {
        if (a.seesEnd()) asked = askToClose(window);
    });
    f.child<QPushButton>("deactivateButton")->click();
    windowManager.join();
    QVERIFY(asked);

    // The box is shown and the window stays while the user reads it.
    QTRY_COMPARE(answerer.texts(), QStringList{kServerBusy});
    QTest::qWait(300); // whatever the window still had in line, it has handled
    QVERIFY(f.window->isVisible());

    answerer.hold(false);
    QTRY_VERIFY(!f.window->isVisible());
    QCOMPARE(answerer.boxes.size(), 1);
}

QTEST_MAIN(TestCloseDuringStop)
#include "test_close_during_stop.moc"
