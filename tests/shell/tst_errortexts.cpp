// What each failure's message boxes say: the fixed text first and unchanged, and under it the
// cause, told apart for each result (error, system error, address).
#include "ui/ErrorTexts.h"

#include <QtTest>

#include <cerrno>

using namespace dovarin;

// The data table keeps its cells as QVariants, so MessageText must be a known metatype for
// QList<MessageText> to serve as a column. The macro has to stand at global scope, before the
// first use of that column.
Q_DECLARE_METATYPE(dovarin::MessageText)

namespace {

// These texts are written out again here rather than read from the tested code, so a change to the
// program's fixed wording shows up as a failed comparison.
const QString kStartFailed = QStringLiteral("Impossible d'affecter l'adresse IP requise.");
const QString kCheckNetwork = QStringLiteral("Vérifiez que vous avez un accès réseau.");
const QString kNotFound = QStringLiteral("Erreur fatale...Serveur non trouvé");
// The trailing space belongs to the expected text: the lists are compared exactly, so trimming it
// here would fail the lookup rows.
const QString kCheckName = QStringLiteral("Vérifiez qu'il existe vraiment! ");
const QString kConnectFailed = QStringLiteral("Erreur de connection... Serveur non trouvé");
const QString kSendFailed = QStringLiteral("Echec d'envoi... Serveur non trouvé");

// Puts an errno value in the system category, where its number and its message are those of the
// operating system.
std::error_code sys(int err) {
    return {err, std::system_category()};
}

// The port is 8080 throughout, and the two addresses stand for those of this computer, quoted in
// that order by the "not this computer's address" row. Without a holder, the place says that the
// port's owner could not be named.
StartFailurePlace place(const QString& address, std::optional<PortHolder> holder = std::nullopt) {
    return {address, 8080, std::move(holder), {"192.168.1.5", "127.0.0.1"}};
}

// An activation failure already comes as a list of boxes, so it goes into the table as it is. An
// empty `where.address` means the server was to listen on every address.
QList<MessageText> startBoxes(ServerError error, std::error_code cause, const StartFailurePlace& where) {
    return startFailureTexts(ServerResult{error, cause}, where);
}

QList<MessageText> lookupBoxes(LookupError error, const QString& name) {
    return lookupFailureTexts(LookupResult::failed(error), name);
}

// A connection failure gives a single text, wrapped in a list so that it fits the same column as
// the failures with two boxes. `boundMs` is in milliseconds, and 0 means that no bound was set.
QList<MessageText> connectBox(ConnectError error, std::error_code cause, const QString& address,
                              int boundMs = kClientBoundMs) {
    return {connectFailureText(ConnectResult{error, cause}, address, 8080, boundMs)};
}

// The result is built without any count of lines, unlike in cutBox, so these rows show the
// sentence as it reads when nothing is known of what had arrived.
QList<MessageText> sendBox(SendError error, std::error_code cause, const QString& address,
                           int boundMs = kClientBoundMs) {
    return {sendFailureText(SendResult{error, cause, 0}, address, boundMs)};
}

// A send cut on its way to 192.168.1.7, with what of its `lines` lines had arrived.
QList<MessageText> cutBox(SendError error, std::size_t lines, std::size_t wholeLines, bool piece) {
    // ETIMEDOUT is passed whatever the error, even for PeerGone: the sentence must follow from the
    // SendError, not from the system code beside it. `piece` tells that the beginning of the line
    // after the whole ones had arrived too.
    return {
        sendFailureText(SendResult{error, sys(ETIMEDOUT), 0, {lines, wholeLines, piece}}, "192.168.1.7",
                        kClientBoundMs)};
}

} // namespace

// One table serves the four kinds of failure, since each is reduced to a list of boxes before it
// is compared.
class TestErrorTexts : public QObject {
    Q_OBJECT
private slots:
    void boxes_data();
    void boxes();
};

// The tested functions run here, while the table is being built: each row holds the boxes they
// returned, and boxes() only compares them. A crash in one of them would therefore appear in this
// method and not under a row's name.
void TestErrorTexts::boxes_data() {
    QTest::addColumn<QList<MessageText>>("shown");
    QTest::addColumn<QStringList>("texts");
    // Only the cause expected under the first box; boxes() checks by itself that later boxes have
    // none.
    QTest::addColumn<QString>("cause");

    const QStringList startTexts{kStartFailed, kCheckNetwork};
    // Both the name and the process number come from the PortHolder and must reach the sentence.
    QTest::newRow("activation, port held by a program /proc shows")
        << startBoxes(ServerError::Bind, sys(EADDRINUSE),
                      place("192.168.1.5", PortHolder{"qbittorrent", 1234}))
        << startTexts
        << "Le port 8080 de 192.168.1.5 est déjà utilisé par un autre programme : qbittorrent (n° 1234).";
    // Same error and address as the row above: the holder's name alone, "dovarin", switches to the
    // sentence that says how to free the port.
    QTest::newRow("activation, port held by another Dovarin")
        << startBoxes(ServerError::Bind, sys(EADDRINUSE), place("192.168.1.5", PortHolder{"dovarin", 77}))
        << startTexts
        << "Le port 8080 de 192.168.1.5 est déjà utilisé par un autre Dovarin (n° 77) : fermez-le, ou "
           "désactivez son serveur.";
    QTest::newRow("activation, port held by a hidden process")
        << startBoxes(ServerError::Bind, sys(EADDRINUSE), place("192.168.1.5")) << startTexts
        << "Le port 8080 de 192.168.1.5 est déjà utilisé par un autre programme.";
    // With an empty address the sentence speaks of "cet ordinateur", where quoting the address
    // would leave a hole in the text.
    QTest::newRow("activation on every address, port held")
        << startBoxes(ServerError::Bind, sys(EADDRINUSE), place("")) << startTexts
        << "Le port 8080 de cet ordinateur est déjà utilisé par un autre programme.";
    QTest::newRow("activation, not this computer's address")
        << startBoxes(ServerError::Bind, sys(EADDRNOTAVAIL), place("192.0.2.10")) << startTexts
        << "192.0.2.10 n'est pas une adresse de cet ordinateur. Ses adresses : 192.168.1.5, 127.0.0.1.";
    QTest::newRow("activation, port refused by the system")
        << startBoxes(ServerError::Bind, sys(EACCES), place("192.168.1.5")) << startTexts
        << "Le système refuse à ce programme le port 8080 de 192.168.1.5.";
    // The error code is empty, as no system call has failed: the cause has to come from the
    // ServerError alone and quote the text as typed.
    QTest::newRow("activation, not an IPv4 text")
        << startBoxes(ServerError::NotAnAddress, {}, place("300.1.2.3")) << startTexts
        << "« 300.1.2.3 » n'est pas une adresse IPv4 : quatre nombres de 0 à 255 séparés par des points, "
           "comme 192.168.1.5.";
    // EMFILE has no sentence of its own, so the system's message is shown. The expected text is
    // built from that same message, which keeps the row independent of the C library's wording and
    // language.
    QTest::newRow("activation, no socket")
        << startBoxes(ServerError::Socket, sys(EMFILE), place("192.168.1.5")) << startTexts
        << "Erreur du système : " + QString::fromLocal8Bit(sys(EMFILE).message()) + ".";

    const QStringList lookupTexts{kNotFound, kCheckName};
    // A name without a dot is also looked for as POSTE-9.local, so the sentence names both places;
    // the dotted name in the next row was looked for only through the name server.
    QTest::newRow("lookup, unknown name")
        << lookupBoxes(LookupError::NotFound, "POSTE-9") << lookupTexts
        << "Aucun ordinateur nommé « POSTE-9 » n'est connu : ni le serveur de "
           "noms ni le réseau local (POSTE-9.local) ne le trouvent.";
    QTest::newRow("lookup, unknown dotted name")
        << lookupBoxes(LookupError::NotFound, "poste.example") << lookupTexts
        << "Aucun ordinateur nommé « poste.example » n'est connu du serveur de noms.";
    QTest::newRow("lookup, name server silent")
        << lookupBoxes(LookupError::NoAnswer, "POSTE-9") << lookupTexts
        << "Le serveur de noms ne répond pas : vérifiez la connexion au "
           "réseau.";
    // No name server on a LAN of link-local addresses: the LAN was asked, and that is the news.
    LookupResult notOnLan = LookupResult::failed(LookupError::NoAnswer);
    // LookupResult::failed() is given only the error, so the flag is set by hand. With it, the
    // same NoAnswer as in the row above gives a different sentence.
    notOnLan.notOnLan = true;
    QTest::newRow("lookup, nobody on the LAN, name server silent")
        << lookupFailureTexts(notOnLan, "nobodypc") << lookupTexts
        << "Aucun ordinateur du réseau local ne répond au nom « nobodypc » (et aucun serveur de noms n'a "
           "répondu).";

    const QStringList connectTexts{kConnectFailed};
    QTest::newRow("connect refused")
        << connectBox(ConnectError::System, sys(ECONNREFUSED), "192.168.1.7") << connectTexts
        << "192.168.1.7 répond, mais aucun serveur n'écoute sur son port 8080 : Dovarin y est-il activé ?";
    // The default bound, kClientBoundMs, must read as 20 s here.
    QTest::newRow("connect unanswered")
        << connectBox(ConnectError::TimedOut, sys(ETIMEDOUT), "192.168.1.7") << connectTexts
        << "192.168.1.7 ne répond pas (20 s) : ordinateur éteint ou en veille, ou pare-feu qui bloque le "
           "port "
           "8080.";
    // The bound named is the one that was in force, not the default.
    const QString unanswered = " : ordinateur éteint ou en veille, ou pare-feu qui bloque le port 8080.";
    QTest::newRow("connect unanswered, bound of 3 s")
        << connectBox(ConnectError::TimedOut, sys(ETIMEDOUT), "192.168.1.7", 3000) << connectTexts
        << "192.168.1.7 ne répond pas (3 s)" + unanswered;
    // The bound is shown in seconds with a French decimal comma and no useless zeros: 3000 gives
    // "3", 1500 gives "1,5" and 250 gives "0,25".
    QTest::newRow("connect unanswered, bound of 1.5 s")
        << connectBox(ConnectError::TimedOut, sys(ETIMEDOUT), "192.168.1.7", 1500) << connectTexts
        << "192.168.1.7 ne répond pas (1,5 s)" + unanswered;
    QTest::newRow("connect unanswered, bound of 250 ms")
        << connectBox(ConnectError::TimedOut, sys(ETIMEDOUT), "192.168.1.7", 250) << connectTexts
        << "192.168.1.7 ne répond pas (0,25 s)" + unanswered;
    // With a bound of 0 the whole parenthesis goes, rather than reading "(0 s)".
    QTest::newRow("connect unanswered, no bound of ours")
        << connectBox(ConnectError::TimedOut, sys(ETIMEDOUT), "192.168.1.7", 0) << connectTexts
        << "192.168.1.7 ne répond pas" + unanswered;
    // Two system codes share one sentence; the number in the row's name tells which of them
    // failed.
    for (int err : {EHOSTUNREACH, ENETUNREACH})
        QTest::addRow("connect, unreachable (%d)", err)
            << connectBox(ConnectError::System, sys(err), "10.1.2.3") << connectTexts
            << "10.1.2.3 n'est pas joignable depuis ce réseau : vérifiez l'adresse, et que les deux "
               "ordinateurs "
               "sont sur le même réseau.";
    // The last sentence points to the field meant for names. The activation row for a text that is
    // not an address has no such sentence.
    QTest::newRow("connect to a name pasted as the address")
        << connectBox(ConnectError::NotAnAddress, {}, "poste-2") << connectTexts
        << "« poste-2 » n'est pas une adresse IPv4 : quatre nombres de 0 à 255 séparés par des points, comme "
           "192.168.1.5. Un nom se tape dans « Nom serveur distant ».";

    const QStringList sendTexts{kSendFailed};
    QTest::newRow("send, connection reset")
        << sendBox(SendError::PeerGone, sys(ECONNRESET), "192.168.1.7") << sendTexts
        << "192.168.1.7 a fermé la connexion : serveur désactivé ou programme fermé.";
    QTest::newRow("send, bound passed")
        << sendBox(SendError::TimedOut, sys(ETIMEDOUT), "192.168.1.7") << sendTexts
        << "192.168.1.7 n'a pas pris le message en 20 s : ordinateur en veille, câble ou Wi-Fi coupé, ou "
           "programme bloqué.";
    QTest::newRow("send, bound of 2 s passed")
        << sendBox(SendError::TimedOut, sys(ETIMEDOUT), "192.168.1.7", 2000) << sendTexts
        << "192.168.1.7 n'a pas pris le message en 2 s : ordinateur en veille, câble ou Wi-Fi coupé, ou "
           "programme bloqué.";
    // Not acknowledged differs from not taken: this sentence also says that the message will not
    // arrive, which the two rows above leave out.
    QTest::newRow("send, never acknowledged within 1.5 s")
        << sendBox(SendError::NotAcknowledged, sys(ETIMEDOUT), "192.168.1.7", 1500) << sendTexts
        << "192.168.1.7 n'a pas accusé réception du message en 1,5 s : ordinateur en veille, câble ou Wi-Fi "
           "coupé. Le message ne lui parviendra pas.";
    QTest::newRow("send, never acknowledged")
        << sendBox(SendError::NotAcknowledged, sys(ETIMEDOUT), "192.168.1.7") << sendTexts
        << "192.168.1.7 n'a pas accusé réception du message en 20 s : ordinateur en veille, câble ou Wi-Fi "
           "coupé. Le message ne lui parviendra pas.";
    // Ends with a space because each row below appends its own sentence on what had arrived.
    const QString notTaken = "192.168.1.7 n'a pas pris le message en 20 s : ordinateur en veille, câble ou "
                             "Wi-Fi coupé, ou programme bloqué. ";
    const QString notAcknowledged = "192.168.1.7 n'a pas accusé réception du message en 20 s : ordinateur en "
                                    "veille, câble ou Wi-Fi coupé. ";
    // 8 whole lines of 40 and a piece: the count and the beginning of the next line are both told.
    QTest::newRow("send cut while written, 8 of 40 lines and a piece arrived")
        << cutBox(SendError::TimedOut, 40, 8, true) << sendTexts
        << notTaken + "8 des 40 lignes du message lui sont parvenues, et le début de la suivante ; le reste "
                      "ne lui parviendra pas.";
    // With no whole line and no piece the count disappears, and the sentence is the plain one,
    // whatever the length of the message.
    QTest::newRow("send cut while written, nothing arrived")
        << cutBox(SendError::TimedOut, 400, 0, false) << sendTexts
        << notTaken + "Le message ne lui parviendra pas.";
    // One line arrived, so the verb and participle are singular: "est parvenue", against "sont
    // parvenues" for 8 lines.
    QTest::newRow("send not acknowledged, 1 of 3 lines arrived")
        << cutBox(SendError::NotAcknowledged, 3, 1, false) << sendTexts
        << notAcknowledged + "1 des 3 lignes du message lui est parvenue ; le reste ne lui parviendra pas.";
    // Zero whole lines but a piece: "Aucune" replaces the number 0, and the piece is the beginning
    // of the first line.
    QTest::newRow("send not acknowledged, no line whole of 40")
        << cutBox(SendError::NotAcknowledged, 40, 0, true) << sendTexts
        << notAcknowledged +
               "Aucune des 40 lignes du message ne lui est parvenue entière, seulement le début "
               "de la première ; le reste ne lui parviendra pas.";
    // A message of one line has no lines to count, so the sentence speaks of the message itself.
    QTest::newRow("send not acknowledged, a one-line message cut")
        << cutBox(SendError::NotAcknowledged, 1, 0, true) << sendTexts
        << notAcknowledged + "Seul le début du message lui est parvenu ; le reste ne lui parviendra pas.";
    QTest::newRow("send not acknowledged, nothing arrived")
        << cutBox(SendError::NotAcknowledged, 40, 0, false) << sendTexts
        << notAcknowledged + "Le message ne lui parviendra pas.";
    QTest::newRow("send reset mid-message, 3 of 12 lines arrived")
        << cutBox(SendError::PeerGone, 12, 3, false) << sendTexts
        << "192.168.1.7 a fermé la connexion : serveur désactivé ou programme fermé. 3 des 12 lignes du message "
           "lui sont parvenues ; le reste ne lui parviendra pas.";
    QTest::newRow("send, no connection open") << sendBox(SendError::NotConnected, {}, "192.168.1.7")
                                              << sendTexts << "La connexion n'est plus ouverte.";
}

// Compares the fixed texts first, then the cause, so that a failure tells which of the two has
// changed.
void TestErrorTexts::boxes() {
    QFETCH(QList<MessageText>, shown);
    QFETCH(QStringList, texts);
    QFETCH(QString, cause);
    QStringList shownTexts;
    for (const MessageText& box : shown)
        shownTexts << box.text;
    // Checks the number of boxes and their order along with their words. As each row expects at
    // least one text, an empty `shown` stops the test here, before first() is called on it below.
    QCOMPARE(shownTexts, texts);
    // The cause goes under the first box; a second one, if any, says only its fixed text.
    QCOMPARE(shown.first().cause, cause);
    // Starts at the second box; for connections and sends, which have one, the loop does not run.
    for (qsizetype i = 1; i < shown.size(); ++i)
        QVERIFY(shown[i].cause.isEmpty());
}

// Runs on a QCoreApplication: the texts are checked without a window or a display.
QTEST_GUILESS_MAIN(TestErrorTexts)
#include "tst_errortexts.moc"
