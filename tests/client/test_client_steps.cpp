// The client half's states without its window: each step's moves, what is refused, and the
// client going to the worker and back. The resolver and the client's work are fakes.

#include "client/ClientSteps.h"
#include "client/StepWorker.h"

#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace dovarin;
using State = ClientSteps::State;

// QTest's columns carry their values through Qt's metatype system, which is how addColumn and
// QFETCH can pass these two enums from a row to its test.
Q_DECLARE_METATYPE(ConnectError)
Q_DECLARE_METATYPE(SendError)

namespace {

// The outcomes the fakes give, and what they saw.
struct Fakes {
    // Both errors are set before the ClientSteps is built and left alone afterwards, because the
    // fakes read them on the worker's thread without a lock.
    ConnectError connectError = ConnectError::None;
    SendError sendError = SendError::None;
    // Written on the worker's thread and read by the test's, hence the atomics. The pointer serves
    // to tell which client was handed over; nothing is reached through it.
    std::atomic<const TcpClient*> workedOn{nullptr};
    std::atomic<bool> offThread{false};
    std::atomic<int> connects{0};
    std::mutex threadsMutex;
    QList<std::thread::id> threads; // each connect's and write's, in turn

    // The connect and write functions hold this object's address, so a Fakes must outlive the jobs
    // that call them. The tests declare it before their ClientSteps, which is therefore destroyed
    // first.
    ClientSteps::Work work() {
        ClientSteps::Work w;
        // One name is known. For another, the default LookupResult is what the steps take as a
        // name not found, ending in LookupFailed.
        w.resolve = [](const std::string& name) -> LookupResult {
            if (name == "POSTE-5") return std::string("127.0.0.5");
            return {};
        };
        w.connect = [this](TcpClient& c) {
            ++connects;
            note(c);
            ConnectResult r;
            r.error = connectError;
            return r;
        };
        // The line is ignored, even when the chosen error is TooLong: what the error means for the
        // connection is left to the steps, and that is what the tests look at.
        w.write = [this](TcpClient& c, const std::string&) {
            note(c);
            SendResult r;
            r.error = sendError;
            return r;
        };
        return w;
    }
    // Called at the start of a connect or a write, on whatever thread runs it. Lookups do not come
    // here, so they leave no entry in the list of threads.
    void note(const TcpClient& c) {
        {
            // QList has no locking of its own, so the list is changed under the mutex; the inner
            // block ends the lock before the two atomics, which do without it.
            std::lock_guard lock(threadsMutex);
            threads << std::this_thread::get_id();
        }
        workedOn = &c;
        // currentThread() also gives an object for a thread Qt did not start, so the comparison
        // holds for a plain std::thread. The flag keeps the answer of the latest call.
        offThread = QThread::currentThread() != QCoreApplication::instance()->thread();
    }
};

struct Recorder {
    QList<State> path;
    explicit Recorder(ClientSteps& steps) {
        // Keeps the state entered, not the one left, so a path begins with the first move after
        // this object was built. The slot holds this object's address: it must stay where it was
        // built.
        QObject::connect(&steps, &ClientSteps::stateChanged, &steps, [this](State, State to) { path << to; });
    }
};

// What the steps said happened, in order, each with the state it was said in.
struct EventRecorder {
    QStringList events;
    explicit EventRecorder(ClientSteps& steps) {
        // The names come from the enum's own keys, so renaming an enumerator of Step or State
        // changes the strings expected in the events' rows.
        const auto stepName = [](ClientSteps::Step s) {
            return QString(QMetaEnum::fromType<ClientSteps::Step>().valueToKey(int(s)));
        };
        const auto note = [this, &steps](const QString& event) {
            events << event + "@" + QMetaEnum::fromType<State>().valueToKey(int(steps.state()));
        };
        // These slots capture by copy because stepName and note are locals of the constructor,
        // gone by the time a signal comes.
        QObject::connect(&steps, &ClientSteps::stepStarted, &steps,
                         [=](auto s) { note("started " + stepName(s)); });
        QObject::connect(&steps, &ClientSteps::lookedUp, &steps,
                         [=](const QString& a) { note("lookedUp " + a); });
        QObject::connect(&steps, &ClientSteps::connected, &steps, [=] { note("connected"); });
        QObject::connect(&steps, &ClientSteps::sent, &steps, [=] { note("sent"); });
        QObject::connect(&steps, &ClientSteps::stepFailed, &steps,
                         [=](auto s) { note("failed " + stepName(s)); });
        QObject::connect(&steps, &ClientSteps::failureAcknowledged, &steps,
                         [=](auto s) { note("acknowledged " + stepName(s)); });
        QObject::connect(&steps, &ClientSteps::disconnected, &steps, [=] { note("disconnected"); });
        QObject::connect(&steps, &ClientSteps::closed, &steps, [=] { note("closed"); });
    }
};

// Runs one action; a step is waited for until it has left its running state.
bool act(ClientSteps& steps, const QString& action) {
    // Stays false for an action that matches no branch. "lookup " is 7 characters, so mid(7)
    // leaves the name: "lookup POSTE-5" gives "POSTE-5", and "lookup " alone gives the empty name.
    bool taken = false;
    if (action.startsWith("lookup "))
        taken = steps.lookUp(action.mid(7).toStdString());
    else if (action == "connect")
        taken = steps.connectTo("127.0.0.5", 8080);
    else if (action == "send")
        taken = steps.send("POSTE-1 12:00:00 salut");
    else if (action == "disconnect")
        taken = steps.disconnect();
    else if (action == "acknowledge")
        taken = steps.acknowledgeFailure();
    // Returns at once when no step runs, as after a refusal or a disconnect. Otherwise events are
    // processed while waiting, and a step still running after 10 s counts as a failure, like a
    // refusal.
    if (!QTest::qWaitFor([&] { return !steps.isStepRunning(); }, 10000)) return false;
    return taken;
}

} // namespace

class TestClientSteps : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls the slot ending in _data first, then runs the test of the same name once per
    // row; the _data slots are not tests themselves.
    void moves_data();
    void moves();
    void refused_data();
    void refused();
    void everyMoveIsTheTables();
    void eventsSayWhatHappened_data();
    void eventsSayWhatHappened();
    void clientIsTheWorkersDuringItsStep();
    void lookupGivenUpAtItsBound();
    void closingDropsTheResultToCome();
    void connectsAndSendsShareOneWorker();
    void workerLeavingStillRunsTheNextJob();
};

// A path leaves out the Idle state the steps start in, and lists both the running state and the
// state it ends in.
void TestClientSteps::moves_data() {
    QTest::addColumn<ConnectError>("connectError");
    QTest::addColumn<SendError>("sendError");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QList<State>>("path");
    using S = State;
    const auto ok = ConnectError::None;
    const auto sent = SendError::None;
    QTest::newRow("name found") << ok << sent << QStringList{"lookup POSTE-5"}
                                << QList<S>{S::LookingUp, S::Ready};
    QTest::newRow("name not found at start") << ok << sent << QStringList{"lookup INCONNU", "acknowledge"}
                                             << QList<S>{S::LookingUp, S::LookupFailed, S::Idle};
    // The acknowledgement leads to Ready here and to Idle in the row above: what decides is
    // whether an earlier lookup had found an address.
    QTest::newRow("name not found keeps the earlier address")
        << ok << sent << QStringList{"lookup POSTE-5", "lookup INCONNU", "acknowledge"}
        << QList<S>{S::LookingUp, S::Ready, S::LookingUp, S::LookupFailed, S::Ready};
    QTest::newRow("connect, send, disconnect")
        << ok << sent << QStringList{"lookup POSTE-5", "connect", "send", "disconnect"}
        << QList<S>{S::LookingUp, S::Ready, S::Connecting, S::Connected, S::Sending, S::Connected, S::Ready};
    QTest::newRow("connect fails") << ConnectError::TimedOut << sent
                                   << QStringList{"lookup POSTE-5", "connect", "acknowledge"}
                                   << QList<S>{S::LookingUp, S::Ready, S::Connecting, S::ConnectFailed,
                                               S::Ready};
    // With the next row, shows that the error decides where an acknowledged send failure leads:
    // TooLong goes back to Connected, PeerGone to Ready.
    QTest::newRow("line too long keeps the connection")
        << ok << SendError::TooLong << QStringList{"lookup POSTE-5", "connect", "send", "acknowledge"}
        << QList<S>{S::LookingUp, S::Ready,      S::Connecting, S::Connected,
                    S::Sending,   S::SendFailed, S::Connected};
    QTest::newRow("send fails and ends the connection")
        << ok << SendError::PeerGone << QStringList{"lookup POSTE-5", "connect", "send", "acknowledge"}
        << QList<S>{S::LookingUp, S::Ready, S::Connecting, S::Connected, S::Sending, S::SendFailed, S::Ready};
}

void TestClientSteps::moves() {
    QFETCH(ConnectError, connectError);
    QFETCH(SendError, sendError);
    QFETCH(QStringList, actions);
    QFETCH(QList<State>, path);
    Fakes fakes;
    fakes.connectError = connectError;
    fakes.sendError = sendError;
    ClientSteps steps(fakes.work());
    Recorder seen(steps);
    for (const QString& action : actions)
        QVERIFY2(act(steps, action), qPrintable(action));
    // The whole path is compared, so an extra move in passing fails the test even when the last
    // state is right.
    QCOMPARE(seen.path, path);
    QVERIFY(!steps.isBusy());
}

// The actions in "before" must be taken and bring the steps to the state under test; "action" is
// the one that must be refused there.
void TestClientSteps::refused_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("action");
    QTest::newRow("connect without an address") << QStringList{} << "connect";
    QTest::newRow("send without a connection") << QStringList{"lookup POSTE-5"} << "send";
    QTest::newRow("disconnect without a connection") << QStringList{"lookup POSTE-5"} << "disconnect";
    QTest::newRow("lookup while connected") << QStringList{"lookup POSTE-5", "connect"} << "lookup POSTE-5";
    QTest::newRow("connect while connected") << QStringList{"lookup POSTE-5", "connect"} << "connect";
    QTest::newRow("acknowledge with no failure") << QStringList{"lookup POSTE-5"} << "acknowledge";
    QTest::newRow("empty name") << QStringList{} << "lookup ";
}

void TestClientSteps::refused() {
    QFETCH(QStringList, before);
    QFETCH(QString, action);
    Fakes fakes;
    ClientSteps steps(fakes.work());
    for (const QString& a : before)
        QVERIFY(act(steps, a));
    const State was = steps.state();
    // Built after the preparing actions, so their moves are not recorded and any entry comes from
    // the refused one.
    Recorder seen(steps);
    QVERIFY(!act(steps, action));
    QCOMPARE(steps.state(), was);
    // The state alone would not show a move out and back, such as a lookup started from Ready that
    // returned to Ready.
    QVERIFY(seen.path.isEmpty());
}

// Where each state may go, as the map of the client half gives it, pair by pair: a move added or
// lost in the steps' table shows here.
void TestClientSteps::everyMoveIsTheTables() {
    using S = State;
    // Closed can be reached from the nine other states and has no way out.
    const QMap<S, QList<S>> table{
        {S::Idle, {S::LookingUp, S::Closed}},
        {S::Ready, {S::LookingUp, S::Connecting, S::Closed}},
        {S::LookingUp, {S::Ready, S::LookupFailed, S::Closed}},
        {S::LookupFailed, {S::Idle, S::Ready, S::Closed}},
        {S::Connecting, {S::Connected, S::ConnectFailed, S::Closed}},
        {S::ConnectFailed, {S::Ready, S::Closed}},
        {S::Connected, {S::Sending, S::Ready, S::Closed}},
        {S::Sending, {S::Connected, S::SendFailed, S::Closed}},
        {S::SendFailed, {S::Connected, S::Ready, S::Closed}},
        {S::Closed, {}},
    };
    const QMetaEnum states = QMetaEnum::fromType<S>();
    // A state added to the enum but not to this table stops the test here; value() would otherwise
    // give it an empty list, as if it had no moves.
    QCOMPARE(table.size(), states.keyCount());
    // Ten states make 100 pairs, of which the table allows 25. A state paired with itself is among
    // the 75 that must be refused.
    for (int i = 0; i < states.keyCount(); ++i) {
        for (int j = 0; j < states.keyCount(); ++j) {
            const auto from = S(states.value(i)), to = S(states.value(j));
            QVERIFY2(ClientSteps::allowed(from, to) == table.value(from).contains(to),
                     qPrintable(QString("%1 -> %2").arg(states.key(i), states.key(j))));
        }
    }
}

void TestClientSteps::eventsSayWhatHappened_data() {
    QTest::addColumn<ConnectError>("connectError");
    QTest::addColumn<SendError>("sendError");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("events");
    const auto ok = ConnectError::None;
    const auto sent = SendError::None;
    QTest::newRow("look up, connect, send, disconnect")
        << ok << sent << QStringList{"lookup POSTE-5", "connect", "send", "disconnect"}
        << QStringList{"started Lookup@LookingUp", "lookedUp 127.0.0.5@Ready", "started Connect@Connecting",
                       "connected@Connected",      "started Send@Sending",     "sent@Connected",
                       "disconnected@Ready"};
    QTest::newRow("name not found") << ok << sent << QStringList{"lookup INCONNU", "acknowledge"}
                                    << QStringList{"started Lookup@LookingUp", "failed Lookup@LookupFailed",
                                                   "acknowledged Lookup@Idle"};
    QTest::newRow("connect fails") << ConnectError::TimedOut << sent
                                   << QStringList{"lookup POSTE-5", "connect", "acknowledge"}
                                   << QStringList{"started Lookup@LookingUp", "lookedUp 127.0.0.5@Ready",
                                                  "started Connect@Connecting",
                                                  "failed Connect@ConnectFailed",
                                                  "acknowledged Connect@Ready"};
    QTest::newRow("line too long keeps the connection")
        << ok << SendError::TooLong << QStringList{"lookup POSTE-5", "connect", "send", "acknowledge"}
        << QStringList{"started Lookup@LookingUp",   "lookedUp 127.0.0.5@Ready", "started Connect@Connecting",
                       "connected@Connected",        "started Send@Sending",     "failed Send@SendFailed",
                       "acknowledged Send@Connected"};
    // The lost connection is announced at the acknowledgement, not at the failure: "acknowledged"
    // comes first, then "disconnected", both already in Ready.
    QTest::newRow("a failed send ends the connection")
        << ok << SendError::PeerGone << QStringList{"lookup POSTE-5", "connect", "send", "acknowledge"}
        << QStringList{"started Lookup@LookingUp", "lookedUp 127.0.0.5@Ready", "started Connect@Connecting",
                       "connected@Connected",      "started Send@Sending",     "failed Send@SendFailed",
                       "acknowledged Send@Ready",  "disconnected@Ready"};
}

// Each move is said once, after the state has changed, by what happened rather than by the pair
// of states: what the window shows rests on it.
void TestClientSteps::eventsSayWhatHappened() {
    QFETCH(ConnectError, connectError);
    QFETCH(SendError, sendError);
    QFETCH(QStringList, actions);
    QFETCH(QStringList, events);
    Fakes fakes;
    fakes.connectError = connectError;
    fakes.sendError = sendError;
    ClientSteps steps(fakes.work());
    EventRecorder said(steps);
    for (const QString& action : actions)
        QVERIFY2(act(steps, action), qPrintable(action));
    // Closing adds one event to each row, "closed". The row that ends in Connected shows that no
    // "disconnected" goes with it.
    steps.close();
    QCOMPARE(said.events, events + QStringList{"closed@Closed"});
}

// The worker has the client during the step, on a thread of its own; a second press meanwhile
// starts nothing; the same client comes back afterwards.
void TestClientSteps::clientIsTheWorkersDuringItsStep() {
    Fakes fakes;
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    ClientSteps::Work work = fakes.work();
    // Copied out first because work.connect is replaced just below; the replacement keeps this
    // copy and calls it once let go.
    const auto connect = work.connect;
    work.connect = [&, connect](TcpClient& c) {
        std::unique_lock lock(m);
        // Holds the worker inside the connect so that the state in between can be looked at. The
        // 10 s limit lets the thread go on even if go is not set.
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return go; });
        return connect(c);
    };
    ClientSteps steps(std::move(work));
    QVERIFY(act(steps, "lookup POSTE-5"));
    const TcpClient* before = steps.client();
    QVERIFY(before);
    QVERIFY(steps.connectTo("127.0.0.5", 8080));
    QCOMPARE(steps.state(), State::Connecting);
    // While the worker has the client, client() gives null, so this thread has no way to use it at
    // the same time.
    QVERIFY(!steps.client());
    QVERIFY(!steps.connectTo("127.0.0.5", 8080));
    {
        // go is a plain bool guarded by m, and the lock is released before the notify so that the
        // woken worker can take it.
        std::lock_guard lock(m);
        go = true;
    }
    cv.notify_all();
    QTRY_COMPARE(steps.state(), State::Connected);
    QCOMPARE(steps.client(), before);
    QCOMPARE(fakes.workedOn.load(), before);
    QVERIFY(fakes.offThread);
    // The refused second press did not reach the worker even later: one connect ran.
    QCOMPARE(fakes.connects.load(), 1);
}

void TestClientSteps::lookupGivenUpAtItsBound() {
    // Shared and captured by value, because the lookup given up is still running and may outlast
    // this function's variables.
    auto release = std::make_shared<std::atomic<bool>>(false);
    ClientSteps::Work work;
    work.resolve = [release](const std::string&) -> LookupResult {
        // At most 1000 waits of 10 ms, about 10 s, so the thread ends even without the release.
        for (int i = 0; i < 1000 && !*release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::string("127.0.0.5");
    };
    ClientSteps steps(std::move(work));
    // The first bound is the lookup's: 50 ms, far below what the resolver takes unless released.
    steps.setBounds({50, kClientBoundMs, kClientBoundMs});
    Recorder seen(steps);
    QVERIFY(steps.lookUp("LENT"));
    QTRY_COMPARE(steps.state(), State::LookupFailed);
    // Tells a lookup given up from a name that was answered as unknown; both end in LookupFailed.
    QCOMPARE(steps.lastLookup().error, LookupError::NoAnswer);
    *release = true;
    QVERIFY(steps.acknowledgeFailure());
    QTest::qWait(50); // the late answer, were it taken, would move the state
    QCOMPARE(seen.path, (QList<State>{State::LookingUp, State::LookupFailed, State::Idle}));
    // The late answer carried a valid address, so this also shows it was not kept without a move.
    QVERIFY(!steps.addressFound());
}

void TestClientSteps::closingDropsTheResultToCome() {
    Fakes fakes;
    ClientSteps steps(fakes.work());
    QVERIFY(act(steps, "lookup POSTE-5"));
    Recorder seen(steps);
    QVERIFY(steps.connectTo("127.0.0.5", 8080));
    steps.close();
    // The connect handed over before the close still runs on the worker. The wait after it
    // processes events, giving its result time to arrive and be dropped.
    QTRY_COMPARE(fakes.connects.load(), 1);
    QTest::qWait(50);
    QCOMPARE(seen.path, (QList<State>{State::Connecting, State::Closed}));
    QVERIFY(!steps.connectTo("127.0.0.5", 8080));
}

// A send does not start a thread: the connect's worker is kept for the sends on its connection.
void TestClientSteps::connectsAndSendsShareOneWorker() {
    Fakes fakes;
    ClientSteps steps(fakes.work());
    for (const QString& action : QStringList{"lookup POSTE-5", "connect", "send", "send"})
        QVERIFY2(act(steps, action), qPrintable(action));
    std::lock_guard lock(fakes.threadsMutex);
    // One connect and two sends make three entries; the lookup leaves none.
    QCOMPARE(fakes.threads.size(), 3);
    for (const std::thread::id id : fakes.threads)
        QCOMPARE(id, fakes.threads.front());
    QVERIFY(fakes.threads.front() != std::this_thread::get_id());
}

// A worker that leaves as soon as it is idle: every job given meanwhile, however close to its
// leaving, still runs, on this thread or the next one.
void TestClientSteps::workerLeavingStillRunsTheNextJob() {
    constexpr int kJobs = 300;
    // Shared with the jobs, since the last one may run after the worker object has gone.
    auto ran = std::make_shared<std::atomic<int>>(0);
    {
        StepWorker worker(std::chrono::milliseconds(0));
        for (int i = 0; i < kJobs; ++i) {
            QVERIFY(worker.run([ran] { ran->fetch_add(1); }));
            // Each job is given a little later after the one before has run than the last, so
            // that some come while the thread is leaving and some after it has gone.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // Job i has run once the count exceeds i: for the first, i = 0, this waits for 1. The
            // 10 s limit turns a lost job into a failure rather than a hang.
            while (ran->load() <= i && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            QVERIFY(ran->load() > i);
            // The delay grows from 0 to 99 yields and starts again, so the 300 jobs sweep the
            // moment of leaving three times.
            for (int y = 0; y < i % 100; ++y)
                std::this_thread::yield();
        }
        QVERIFY(worker.run([ran] { ran->fetch_add(1); }));
    }
    // The last was given just before the owner went: it runs all the same.
    QTRY_COMPARE(ran->load(), kJobs + 1);
}

// Makes a QCoreApplication without a GUI: enough for the event loop the waits run and for the
// instance note() compares threads with.
QTEST_GUILESS_MAIN(TestClientSteps)
#include "test_client_steps.moc"
