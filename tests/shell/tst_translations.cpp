// The standard edit menu of a field speaks the user's language, as the rest of the desktop does:
// French under fr_FR. The program loads Qt's own translations at start-up; its own texts are
// French in every language.
#include "MainWindowFixture.h"

#include "app/Application.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <memory>

class TestTranslations : public QObject {
    Q_OBJECT
private slots:
    void standardEditMenuInFrench_data();
    void standardEditMenuInFrench();
};

void TestTranslations::standardEditMenuInFrench_data() {
    QTest::addColumn<QString>("field");
    QTest::newRow("IP serveur local") << "addressEdit";
    QTest::newRow("Nom serveur distant") << "remoteNameEdit";
    QTest::newRow("IP Serveur distant") << "remoteAddressEdit";
}

void TestTranslations::standardEditMenuInFrench() {
    QFETCH(QString, field);
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_fr.qm"))
        QSKIP("Qt's French translation is not installed (package qt6-translations-l10n)");
    MainWindowFixture f;
    std::unique_ptr<QMenu> menu(f.child<QLineEdit>(field.toLatin1())->createStandardContextMenu());
    QStringList items;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) items << a->text().section('\t', 0, 0).remove('&');
    for (const char* expected : {"Annuler", "Couper", "Copier", "Coller", "Supprimer", "Tout sélectionner"})
        QVERIFY2(items.contains(QString::fromUtf8(expected)), qPrintable(items.join(", ")));
    QVERIFY(!items.contains("Copy"));
    // Our own texts stay as they are.
    QCOMPARE(f.child<QPushButton>("activateButton")->text(), QString("&Activer"));
}

int main(int argc, char* argv[]) {
    // A French session; Qt reads the language from these.
    qputenv("LANG", "fr_FR.UTF-8");
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    qunsetenv("LANGUAGE");
    QApplication app(argc, argv);
    dovarin::installQtTranslations(app);
    TestTranslations test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_translations.moc"
