#include "CueRecorder.h"
#include "MainWindowFixture.h"
#include "ModalAnswerer.h"

#include "core/LocalTime.h"
#include "ui/Dialogs.h"
#include "ui/StatusBar.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using dovarin::StatusBar;

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void windowFrame();
    void controlPlaces_data();
    void controlPlaces();
    void startState_data();
    void startState();
    void chatStateAtStart();
    void identityFilled();
    void ownNameUnresolvable();
    void menus();
    void resizeRefused();
    void clockTicks();
    void accessibleNames_data();
    void accessibleNames();
    void altASharedByButtonAndMenu();
    void messageBoxes();
    void exitCloses();

private:
    CueRecorder* cues_ = nullptr;
};

void TestMainWindow::init() {
    cues_ = new CueRecorder;
    TForm1::Identity() = {};
    TForm1::Identity().computerName = [] { return std::string("POSTE-1"); };
    TForm1::Identity().resolve = [](const std::string&) { return std::string("192.168.1.5"); };
    TForm1::Identity().interfaces = [] { return std::vector<dovarin::NetInterface>{}; };
}

void TestMainWindow::cleanup() {
    TForm1::Identity() = {};
    delete cues_;
}

void TestMainWindow::windowFrame() {
    MainWindowFixture f;
    QCOMPARE(f.Form1->objectName(), QString("Form1"));
    QCOMPARE(f.Form1->windowTitle(), QString("Dovarin!"));
    QCOMPARE(f.Form1->centralWidget()->size(), QSize(672, 510));
    QCOMPARE(f.Form1->minimumSize(), f.Form1->maximumSize());
    QCOMPARE(f.Form1->pos(), QPoint(234, 99));
    QVERIFY(!f.Form1->windowIcon().isNull());
    QVERIFY(!f.Form2->isVisible());
    QVERIFY(!f.Form3->isVisible());
}

void TestMainWindow::controlPlaces_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");
    QTest::newRow("GroupBox1") << "GroupBox1" << QRect(0, 0, 321, 510);
    QTest::newRow("Memo1") << "Memo1" << QRect(8, 120, 305, 305);
    QTest::newRow("Panel1") << "Panel1" << QRect(16, 24, 137, 61);
    QTest::newRow("AdressIpServer") << "AdressIpServer" << QRect(8, 28, 121, 24);
    QTest::newRow("Panel4") << "Panel4" << QRect(168, 24, 145, 61);
    QTest::newRow("LabeledEdit1") << "LabeledEdit1" << QRect(3, 28, 134, 22);
    QTest::newRow("SpeedButton1") << "SpeedButton1" << QRect(9, 446, 88, 40);
    QTest::newRow("SpeedButton2") << "SpeedButton2" << QRect(184, 446, 129, 40);
    QTest::newRow("StatusBar1") << "StatusBar1" << QRect(2, 489, 317, 19);
    QTest::newRow("GroupBox2") << "GroupBox2" << QRect(336, 0, 336, 510);
    QTest::newRow("Panel2") << "Panel2" << QRect(24, 24, 161, 61);
    QTest::newRow("Edit1") << "Edit1" << QRect(8, 28, 145, 22);
    QTest::newRow("Panel3") << "Panel3" << QRect(200, 24, 129, 61);
    QTest::newRow("Edit2") << "Edit2" << QRect(8, 28, 113, 24);
    QTest::newRow("Memo2") << "Memo2" << QRect(9, 120, 319, 257);
    QTest::newRow("SpeedButton5") << "SpeedButton5" << QRect(10, 384, 60, 41);
    QTest::newRow("Panel5") << "Panel5" << QRect(128, 385, 89, 49);
    QTest::newRow("RadioGroup1") << "RadioGroup1" << QRect(248, 378, 80, 57);
    QTest::newRow("Oui") << "Oui" << QRect(256, 395, 50, 17);
    QTest::newRow("Non") << "Non" << QRect(256, 412, 50, 17);
    QTest::newRow("SpeedButton3") << "SpeedButton3" << QRect(8, 446, 113, 40);
    QTest::newRow("SpeedButton4") << "SpeedButton4" << QRect(224, 446, 105, 40);
    QTest::newRow("StatusBar2") << "StatusBar2" << QRect(2, 489, 332, 19);
    QTest::newRow("Label4") << "Label4" << QRect(112, 96, -1, -1);
    QTest::newRow("Label2") << "Label2" << QRect(8, 12, -1, -1);
    QTest::newRow("Label9") << "Label9" << QRect(8, 12, -1, -1);
    QTest::newRow("Label7") << "Label7" << QRect(8, 12, -1, -1);
    QTest::newRow("Label3") << "Label3" << QRect(120, 96, -1, -1);
    QTest::newRow("Label5") << "Label5" << QRect(8, 1, -1, -1);
    QTest::newRow("Label1") << "Label1" << QRect(3, 13, -1, -1);
}

void TestMainWindow::controlPlaces() {
    QFETCH(QString, name);
    QFETCH(QRect, place);
    MainWindowFixture f;
    auto* w = f.find<QWidget>(name.toLatin1());
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(w->pos(), place.topLeft());
    if (place.width() > 0)
        QCOMPARE(w->size(), place.size());
    else  // labels size themselves, but never past their frame
        QVERIFY2(w->parentWidget()->rect().contains(w->geometry()), qPrintable(name));
}

void TestMainWindow::startState_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("GroupBox1") << "GroupBox1" << "SERVEUR LOCAL" << true << true;
    QTest::newRow("GroupBox2") << "GroupBox2" << "CLIENT" << true << true;
    QTest::newRow("Label4") << "Label4" << "Boîte de Réception" << true << true;
    QTest::newRow("Label2") << "Label2" << "IP serveur local" << true << true;
    QTest::newRow("LabeledEdit1Label") << "LabeledEdit1Label" << "Nom serveur local" << true << false;
    QTest::newRow("Label9") << "Label9" << "Nom serveur distant" << true << true;
    QTest::newRow("Label7") << "Label7" << "IP Serveur distant" << true << true;
    QTest::newRow("Label3") << "Label3" << "Exprimez-vous ici!" << true << true;
    QTest::newRow("Label5") << "Label5" << "Heure locale" << true << true;
    QTest::newRow("Label1") << "Label1" << "00:00:00" << true << true;
    QTest::newRow("RadioGroup1") << "RadioGroup1" << "Auto Clear" << true << true;
    QTest::newRow("SpeedButton1") << "SpeedButton1" << "&Activer" << true << true;
    QTest::newRow("SpeedButton2") << "SpeedButton2" << "Désactiver" << true << false;
    QTest::newRow("SpeedButton3") << "SpeedButton3" << "&Connecter" << true << false;
    QTest::newRow("SpeedButton4") << "SpeedButton4" << "Déconnecter" << true << false;
    QTest::newRow("SpeedButton5") << "SpeedButton5" << "" << false << true;
    QTest::newRow("Oui") << "Oui" << "Oui" << true << true;
    QTest::newRow("Non") << "Non" << "Non" << true << true;
    QTest::newRow("AdressIpServer") << "AdressIpServer" << "192.168.1.5" << true << true;
    QTest::newRow("LabeledEdit1") << "LabeledEdit1" << "POSTE-1" << true << false;
    QTest::newRow("Edit1") << "Edit1" << "" << true << true;
    QTest::newRow("Edit2") << "Edit2" << "" << true << true;
    QTest::newRow("Memo1") << "Memo1" << "" << true << true;
    QTest::newRow("Memo2") << "Memo2" << "" << true << false;
    QTest::newRow("Panel1") << "Panel1" << "" << true << true;
    QTest::newRow("Panel2") << "Panel2" << "" << true << true;
    QTest::newRow("Panel3") << "Panel3" << "" << true << true;
    QTest::newRow("Panel4") << "Panel4" << "" << true << false;
}

static QString TextOf(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w))
        return m->toPlainText();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    return QString();
}

void TestMainWindow::startState() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(bool, visible);
    QFETCH(bool, enabled);
    MainWindowFixture f;
    auto* w = f.find<QWidget>(name.toLatin1());
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(TextOf(w), text);
    QCOMPARE(w->isVisible(), visible);
    QCOMPARE(w->isEnabled(), enabled);
}

void TestMainWindow::chatStateAtStart() {
    MainWindowFixture f;
    QCOMPARE(f.Form1->FirstActivation, true);
    QCOMPARE(f.Form1->ChatPort, 8080);
    QCOMPARE(f.Form1->ServerActive, false);
    QCOMPARE(f.Form1->ClientCount, 0);
    QVERIFY(f.Form1->LocalServerIP.isEmpty());
    QVERIFY(f.Form1->RemoteServerIP.isEmpty());
    auto* bar1 = f.find<StatusBar>("StatusBar1");
    QCOMPARE(bar1->panelCount(), 2);
    QCOMPARE(bar1->panelText(0), QString("Désactivé"));
    QCOMPARE(bar1->panelText(1), QString("0 Clients connecté(s)"));
    QCOMPARE(f.find<StatusBar>("StatusBar2")->simpleText(), QString());
    QVERIFY(f.Form1->Oui->isChecked());
    QVERIFY(!f.Form1->Non->isChecked());
    QCOMPARE(QApplication::focusWidget(), f.Form1->AdressIpServer);
    QCOMPARE(f.Form1->AdressIpServer->maxLength(), 15);
    QCOMPARE(f.Form1->Edit1->maxLength(), 15);
    QCOMPARE(f.Form1->Edit2->maxLength(), 15);
    QVERIFY(f.Form1->Memo1->isReadOnly());
}

void TestMainWindow::identityFilled() {
    // The resolver's loopback alias gives way to the address of an adapter that is up.
    TForm1::Identity().resolve = [](const std::string&) { return std::string("127.0.1.1"); };
    TForm1::Identity().interfaces = [] {
        return std::vector<dovarin::NetInterface>{{"lo", "127.0.0.1", true, true},
                                                   {"eth0", "10.0.0.7", true, false}};
    };
    MainWindowFixture f;
    QCOMPARE(f.Form1->AdressIpServer->text(), QString("10.0.0.7"));
    QCOMPARE(f.Form1->LabeledEdit1->text(), QString("POSTE-1"));
}

void TestMainWindow::ownNameUnresolvable() {
    TForm1::Identity().resolve = [](const std::string& n) -> std::string { throw dovarin::HostNotFound(n); };
    MainWindowFixture f;
    QCOMPARE(f.Form1->AdressIpServer->text(), QString());
    // The rest of the start state still applies.
    QCOMPARE(f.Form1->LabeledEdit1->text(), QString("POSTE-1"));
    QCOMPARE(f.find<StatusBar>("StatusBar1")->panelText(0), QString("Désactivé"));
    QVERIFY(!f.Form1->SpeedButton2->isEnabled());
    QVERIFY(!f.Form1->Memo2->isEnabled());
    QVERIFY(f.Form1->Oui->isChecked());
}

void TestMainWindow::menus() {
    MainWindowFixture f;
    auto* bar = f.Form1->menuBar();
    QCOMPARE(bar->objectName(), QString("MainMenu1"));
    const auto top = bar->actions();
    QCOMPARE(top.size(), 2);
    QCOMPARE(top[0]->text(), QString("&Dovarin"));
    QCOMPARE(top[1]->text(), QString("&Aide"));
    const auto dovarin = top[0]->menu()->actions();
    QCOMPARE(dovarin.size(), 1);
    QCOMPARE(dovarin[0]->objectName(), QString("Quitter1"));
    QCOMPARE(dovarin[0]->text(), QString("&Exit"));
    QVERIFY(!dovarin[0]->icon().isNull());
    const auto aide = top[1]->menu()->actions();
    QCOMPARE(aide.size(), 2);
    QCOMPARE(aide[0]->objectName(), QString("Commentutiliser1"));
    QCOMPARE(aide[0]->text(), QString("&Comment utiliser?"));
    QCOMPARE(aide[1]->objectName(), QString("APropos1"));
    QCOMPARE(aide[1]->text(), QString("&A Propos..."));
    for (QAction* a : dovarin + aide)
        QVERIFY2(a->shortcut().isEmpty(), qPrintable(a->text()));
}

void TestMainWindow::resizeRefused() {
    MainWindowFixture f;
    const QSize size = f.Form1->size();
    f.Form1->resize(800, 700);
    QCOMPARE(f.Form1->size(), size);
    f.Form1->showMaximized();
    QTRY_COMPARE(f.Form1->size(), size);
    QVERIFY(!(f.Form1->windowState() & Qt::WindowMaximized));
    int w = 900, h = 900;
    bool resize = true;
    f.Form1->FormCanResize(w, h, resize);
    QVERIFY(!resize);
}

void TestMainWindow::clockTicks() {
    dovarin::TimeSettings s;
    s.clock24 = false;
    s.am = "AM";
    s.pm = "PM";
    dovarin::setTimeSettings(s);
    MainWindowFixture f;
    QCOMPARE(f.Form1->Label1->text(), QString("00:00:00"));
    QCOMPARE(f.Form1->Timer1->interval(), 1000);
    QTRY_VERIFY_WITH_TIMEOUT(f.Form1->Label1->text() != "00:00:00", 3000);
    // The clock shows the time text with its designator.
    QVERIFY2(QRegularExpression("^\\d{1,2}:\\d\\d:\\d\\d (AM|PM)$").match(f.Form1->Label1->text()).hasMatch(),
             qPrintable(f.Form1->Label1->text()));
    // A change of settings shows at the next tick.
    s.clock24 = true;
    s.leadingZero = true;
    dovarin::setTimeSettings(s);
    QTRY_VERIFY_WITH_TIMEOUT(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(f.Form1->Label1->text()).hasMatch(),
                             3000);
    dovarin::reloadTimeSettings();
}

void TestMainWindow::accessibleNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("accessible");
    QTest::newRow("AdressIpServer") << "AdressIpServer" << "IP serveur local";
    QTest::newRow("LabeledEdit1") << "LabeledEdit1" << "Nom serveur local";
    QTest::newRow("Edit1") << "Edit1" << "Nom serveur distant";
    QTest::newRow("Edit2") << "Edit2" << "IP Serveur distant";
    QTest::newRow("Memo1") << "Memo1" << "Boîte de Réception";
    QTest::newRow("Memo2") << "Memo2" << "Exprimez-vous ici!";
    QTest::newRow("Label1") << "Label1" << "Heure locale";
    QTest::newRow("SpeedButton1") << "SpeedButton1" << "Activer";
    QTest::newRow("SpeedButton3") << "SpeedButton3" << "Connecter";
    QTest::newRow("StatusBar1") << "StatusBar1" << "Désactivé ; 0 Clients connecté(s)";
}

void TestMainWindow::accessibleNames() {
    QFETCH(QString, name);
    QFETCH(QString, accessible);
    MainWindowFixture f;
    QCOMPARE(f.find<QWidget>(name.toLatin1())->accessibleName(), accessible);
}

void TestMainWindow::altASharedByButtonAndMenu() {
    ModalAnswerer answerer;  // the activation's own boxes, if any
    MainWindowFixture f;
    QSignalSpy clicked(f.Form1->SpeedButton1, &QPushButton::clicked);
    QTest::keyClick(f.Form1, Qt::Key_A, Qt::AltModifier);
    QTRY_COMPARE(clicked.count(), 1);
    QVERIFY(!f.Form1->menuBar()->activeAction());

    // With the button out of reach the key opens the Help menu.
    f.Form1->SpeedButton1->setEnabled(false);
    f.Form1->activateWindow();  // the activation's boxes took it away
    QVERIFY(QTest::qWaitForWindowActive(f.Form1));
    QTest::keyClick(f.Form1, Qt::Key_A, Qt::AltModifier);
    QTRY_VERIFY(f.Form1->menuBar()->activeAction() == f.Form1->Aide1->menuAction());
    QCOMPARE(clicked.count(), 1);
    f.Form1->Aide1->close();
}

void TestMainWindow::messageBoxes() {
    ModalAnswerer answerer;
    dovarin::showMessage("Vérifiez que vous avez un accès réseau.");
    dovarin::showErrorBox("Dépassement de temps de thread de terminaison");
    dovarin::showErrorBox("Déjà fini.");
    QCOMPARE(answerer.boxes.size(), 3);
    QCOMPARE(answerer.boxes[0].caption, QString("Dovarin"));
    QCOMPARE(answerer.boxes[0].text, QString("Vérifiez que vous avez un accès réseau."));
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::NoIcon);
    QCOMPARE(answerer.boxes[1].caption, QString("Dovarin"));
    QCOMPARE(answerer.boxes[1].text, QString("Dépassement de temps de thread de terminaison."));
    QCOMPARE(answerer.boxes[1].icon, QMessageBox::Critical);
    QCOMPARE(answerer.boxes[2].text, QString("Déjà fini."));
}

void TestMainWindow::exitCloses() {
    MainWindowFixture f;
    f.Form1->Quitter1->trigger();
    QVERIFY(!f.Form1->isVisible());
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
