// The window and the LAN: the server half announced while it listens, the servers seen offered
// in "Nom serveur distant". Avahi is a stub on a private bus; nothing reaches a network.

#include "CueRecorder.h"
#include "HungResolver.h"
#include "MainWindowFixture.h"
#include "ModalAnswerer.h"
#include "PrivateSessionBus.h"
#include "StubAvahi.h"

#include "desktop/ServiceBrowser.h"
#include "desktop/ServicePublisher.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QTest>

#include <memory>

class TestLanNamesWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void serverAnnouncedWhileListening_data();
    void serverAnnouncedWhileListening();
    void failedActivationAnnouncesNothing();
    void nameFieldOffersTheServersSeen_data();
    void nameFieldOffersTheServersSeen();
    void nameTheLanShowsDoesNotWaitForLocal();
    void withoutAvahiNothingChanges();
    void discoveryArrivingLateFindsTheWindowRunning();

private:
    dovarin::HostServices host_; // the machine the windows run on, set afresh for each test
    std::unique_ptr<PrivateSessionBus> bus_;
    std::unique_ptr<StubAvahi> avahi_;
    std::unique_ptr<dovarin::ServicePublisher> publisher_;
    std::unique_ptr<dovarin::ServiceBrowser> browser_;
    QDBusConnection program_{QString()};
    dovarin::LanDiscovery discovery() { return {publisher_.get(), browser_.get()}; }
};

void TestLanNamesWindow::init() {
    host_ = fixedHost();
    host_.interfaces = [] { return std::vector<dovarin::NetInterface>{{"lo", "127.0.0.1", true, true, 1}}; };
    bus_ = std::make_unique<PrivateSessionBus>();
    QVERIFY(bus_->isValid());
    avahi_ = std::make_unique<StubAvahi>(bus_->connect("avahi"));
    // One connection for both, as the program has: Avahi marks our own announcement by it.
    program_ = bus_->connect("program");
    publisher_ = std::make_unique<dovarin::ServicePublisher>(program_);
    browser_ = std::make_unique<dovarin::ServiceBrowser>(program_);
    QTRY_COMPARE(avahi_->callsOf("Start").size(), 1);
}

void TestLanNamesWindow::cleanup() {
    browser_.reset();
    publisher_.reset();
    program_ = QDBusConnection(QString());
    avahi_.reset();
    bus_.reset();
}

void TestLanNamesWindow::serverAnnouncedWhileListening_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("interfaceIndex");
    QTest::newRow("on its address's interface") << "127.0.0.1" << 1;
    QTest::newRow("every address, every interface") << "" << -1;
}

void TestLanNamesWindow::serverAnnouncedWhileListening() {
    QFETCH(QString, address);
    QFETCH(int, interfaceIndex);
    CueRecorder cues;
    ModalAnswerer boxes;
    auto f = std::make_unique<MainWindowFixture>(host_, true, discovery());
    QTest::qWait(100);
    QVERIFY(avahi_->callsOf("AddService").isEmpty()); // nothing while inactive

    f->child<QLineEdit>("addressEdit")->setText(address);
    f->child<QPushButton>("activateButton")->click();
    QVERIFY(f->serverPanel().isActive());
    QTRY_COMPARE(publisher_->publishedName(), QString("POSTE-1"));
    const QVariantList add = avahi_->callsOf("AddService").last().arguments;
    QCOMPARE(add.at(0), QVariant(interfaceIndex));
    QCOMPARE(add.at(3), QVariant("POSTE-1"));
    QCOMPARE(add.at(7), QVariant::fromValue(quint16(8080)));

    f->child<QPushButton>("deactivateButton")->click();
    QTRY_COMPARE(avahi_->members().last(), QString("Reset"));
    QVERIFY(publisher_->publishedName().isEmpty());

    // Announced again by the next activation, withdrawn when the window goes.
    f->child<QPushButton>("activateButton")->click();
    QTRY_COMPARE(avahi_->callsOf("Commit").size(), 2);
    f.reset();
    QTRY_COMPARE(avahi_->members().last(), QString("Reset"));
    QVERIFY(boxes.boxes.isEmpty());
}

void TestLanNamesWindow::failedActivationAnnouncesNothing() {
    CueRecorder cues;
    ModalAnswerer boxes;
    MainWindowFixture f(host_, true, discovery());

    f.child<QLineEdit>("addressEdit")->setText("10.9.9.9"); // not this machine's
    f.child<QPushButton>("activateButton")->click();

    QTRY_COMPARE(boxes.texts(), QStringList({"Impossible d'affecter l'adresse IP requise.",
                                         "Vérifiez que vous avez un accès réseau."}));
    QTest::qWait(100);
    QVERIFY(avahi_->callsOf("AddService").isEmpty());
    QVERIFY(publisher_->publishedName().isEmpty());
}

void TestLanNamesWindow::nameFieldOffersTheServersSeen_data() {
    QTest::addColumn<int>("pickKey");
    QTest::newRow("picked with Return, then Tab") << int(Qt::Key_Return);
    QTest::newRow("picked with Tab, which leaves the field") << int(Qt::Key_Tab);
}

void TestLanNamesWindow::nameFieldOffersTheServersSeen() {
    QFETCH(int, pickKey);
    CueRecorder cues;
    ModalAnswerer boxes;
    QStringList lookups;
    host_.resolve = [&](const std::string& name) -> dovarin::LookupResult {
        lookups << QString::fromStdString(name);
        return {}; // neither DNS nor multicast DNS knows them
    };
    // Addresses other computers can have; nothing connects to them here.
    avahi_->addresses = {{"POSTE-1", "192.168.1.5"},
                         {"POSTE-2", "192.168.1.9"},
                         {"PORTABLE-DE-JEANNE", "192.168.1.10"}, // longer than a computer name
                         {"poste.lan", "192.168.1.11"},
                         {"POSTE-3", "127.0.0.7"}}; // would steer a line to this machine
    MainWindowFixture f(host_, true, discovery());
    avahi_->showService("POSTE-1", 16 | 8); // the window's own server
    avahi_->showService("POSTE-2");
    avahi_->showService("PORTABLE-DE-JEANNE");
    avahi_->showService("poste.lan");
    avahi_->showService("POSTE-3");
    avahi_->addresses.insert("POSTE-4", "192.168.1.12");
    avahi_->showService("POSTE-4"); // answered last
    QTRY_COMPARE(browser_->names(), QStringList({"POSTE-2", "POSTE-4"}));
    avahi_->removeService("POSTE-4");
    QTRY_COMPARE(browser_->names(), QStringList({"POSTE-2"}));
    lookups.clear(); // the window's own name, looked up as it starts

    auto* name = f.child<QLineEdit>("remoteNameEdit");
    const QRect fieldGeometry = name->geometry();
    QCompleter* completer = name->completer();
    QVERIFY(completer);
    focusOn(name);
    QTest::keyClicks(name, "po");
    QAbstractItemView* popup = completer->popup();
    QTRY_VERIFY(popup->isVisible());
    QCOMPARE(popup->model()->rowCount(), 1);
    QCOMPARE(popup->model()->index(0, 0).data().toString(), QString("POSTE-2")); // the name, nothing else
    QCOMPARE(name->geometry(), fieldGeometry);
    QVERIFY2(lookups.isEmpty(), qPrintable(lookups.join(","))); // the popup is not leaving the field

    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key(pickKey));
    QTRY_VERIFY(!popup->isVisible());
    QCOMPARE(name->text(), QString("POSTE-2"));
    if (pickKey == Qt::Key_Return) {
        QVERIFY(lookups.isEmpty()); // still in the field
        QCOMPARE(f.child<QLineEdit>("remoteAddressEdit")->text(), QString());
        QVERIFY(!f.child<QPushButton>("connectButton")->isEnabled());
        QTest::keyClick(name, Qt::Key_Tab);
    }
    QTRY_VERIFY(!f.clientPanel().isBusy());
    QCOMPARE(lookups, QStringList({"POSTE-2", "POSTE-2.local"}));
    QCOMPARE(f.child<QLineEdit>("remoteAddressEdit")->text(), QString("192.168.1.9")); // as the LAN showed it
    QVERIFY(f.child<QPushButton>("connectButton")->isEnabled());
    QVERIFY(!f.clientPanel().client().isConnected()); // a pick and a lookup connect nothing
    QVERIFY(boxes.boxes.isEmpty());

    // A server that leaves the LAN leaves the list and the fallback.
    avahi_->removeService("POSTE-2");
    QTRY_COMPARE(completer->model()->rowCount(), 0);
    f.window->activateWindow();
    focusOn(name);
    QTest::keyClick(name, Qt::Key_Tab);
    QTRY_VERIFY(!f.clientPanel().isBusy());
    const QStringList notFound{"Erreur fatale...Serveur non trouvé", "Vérifiez qu'il existe vraiment! "};
    QCOMPARE(boxes.texts(), notFound);

    // A server announced with a loopback address is not found by its name either.
    f.window->activateWindow();
    focusOn(name);
    QTest::keyClicks(name, "POSTE-3");
    QTest::keyClick(name, Qt::Key_Tab);
    QTRY_VERIFY(!f.clientPanel().isBusy());
    QCOMPARE(boxes.texts(), notFound + notFound);
    QCOMPARE(f.child<QLineEdit>("remoteAddressEdit")->text(), QString("192.168.1.9"));
}

// A server whose computer does not answer for its .local name: the servers seen answer while that
// lookup still runs, instead of after its whole time-out.
void TestLanNamesWindow::nameTheLanShowsDoesNotWaitForLocal() {
    CueRecorder cues;
    ModalAnswerer boxes;
    HungResolver hung;
    host_.resolve = [&](const std::string& name) -> dovarin::LookupResult {
        if (name.size() > 6 && name.compare(name.size() - 6, 6, ".local") == 0) return hung.resolver()(name);
        return {};
    };
    avahi_->addresses = {{"DAVEPC", "192.168.1.9"}};
    MainWindowFixture f(host_, true, discovery());
    avahi_->showService("DAVEPC");
    QTRY_COMPARE(browser_->names(), QStringList({"DAVEPC"}));

    auto* name = f.child<QLineEdit>("remoteNameEdit");
    focusOn(name);
    QTest::keyClicks(name, "DAVEPC");
    QAbstractItemView* popup = name->completer()->popup();
    if (popup->isVisible()) QTest::keyClick(popup, Qt::Key_Escape);
    QTRY_VERIFY(!popup->isVisible());
    QTest::keyClick(name, Qt::Key_Tab);
    QTRY_COMPARE(f.child<QLineEdit>("remoteAddressEdit")->text(), QString("192.168.1.9"));
    QTRY_VERIFY(!f.clientPanel().isBusy());
    QCOMPARE(hung.inside.load(), 1); // the .local lookup, still waiting
    QVERIFY(boxes.boxes.isEmpty());
    hung.release();
}

void TestLanNamesWindow::withoutAvahiNothingChanges() {
    avahi_->leave();
    QTRY_VERIFY(browser_->names().isEmpty());
    CueRecorder cues;
    ModalAnswerer boxes;
    MainWindowFixture f(host_, true, discovery());

    f.child<QLineEdit>("addressEdit")->setText("127.0.0.1");
    f.child<QPushButton>("activateButton")->click();
    QVERIFY(f.serverPanel().isActive());
    auto* name = f.child<QLineEdit>("remoteNameEdit");
    focusOn(name);
    QTest::keyClicks(name, "po");
    QTest::qWait(100);

    QVERIFY(!name->completer()->popup()->isVisible());
    QVERIFY(boxes.boxes.isEmpty());
    QVERIFY(publisher_->publishedName().isEmpty());
}

// As the program starts: the window first, the discovery when the system bus answers, by then
// the server half may already listen and a name may already be typed.
void TestLanNamesWindow::discoveryArrivingLateFindsTheWindowRunning() {
    CueRecorder cues;
    ModalAnswerer boxes;
    host_.resolve = [](const std::string&) -> dovarin::LookupResult { return {}; };
    auto lanServers = std::make_shared<dovarin::LanServerTable>();
    MainWindowFixture f(host_, true, {}, lanServers);
    f.child<QLineEdit>("addressEdit")->setText("127.0.0.1");
    f.child<QPushButton>("activateButton")->click();
    QVERIFY(f.serverPanel().isActive());

    browser_ = std::make_unique<dovarin::ServiceBrowser>(program_, lanServers);
    QTRY_COMPARE(avahi_->callsOf("Start").size(), 2);
    QVERIFY(avahi_->callsOf("AddService").isEmpty());
    f.window->setLanDiscovery(discovery());

    QTRY_COMPARE(publisher_->publishedName(), QString("POSTE-1")); // the listening server, at once
    QCOMPARE(avahi_->callsOf("AddService").last().arguments.at(0), QVariant(1));
    avahi_->addresses = {{"POSTE-2", "192.168.1.9"}};
    avahi_->showService("POSTE-2");
    auto* name = f.child<QLineEdit>("remoteNameEdit");
    QTRY_COMPARE(name->completer()->model()->rowCount(), 1);
    // The fallback reads what the late browser found, through the table the window began with.
    focusOn(name);
    QTest::keyClicks(name, "poste-2");
    QAbstractItemView* popup = name->completer()->popup();
    if (popup->isVisible()) QTest::keyClick(popup, Qt::Key_Escape);
    QTRY_VERIFY(!popup->isVisible());
    QTest::keyClick(name, Qt::Key_Tab);
    QTRY_COMPARE(f.child<QLineEdit>("remoteAddressEdit")->text(), QString("192.168.1.9"));
    QVERIFY(boxes.boxes.isEmpty());

    f.child<QPushButton>("deactivateButton")->click();
    QTRY_COMPARE(avahi_->members().last(), QString("Reset"));
}

QTEST_MAIN(TestLanNamesWindow)
#include "test_lan_names_window.moc"
