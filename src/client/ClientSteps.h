#pragma once

#include "core/HostIdentity.h"
#include "net/TcpClient.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QTimer;

namespace dovarin {

class ResultPort;
class StepWorker;
class WorkEnded;

// The client half's steps without its widgets: where it stands, the client it talks through, and
// the work of each step off the caller's thread (a connect and the sends on its connection on one
// worker kept between them, each lookup on a thread of its own). Every change of state goes
// through one function, against one table of where each state may go; what happened is said as
// it happens (stepStarted, lookedUp, connected, sent, stepFailed, failureAcknowledged,
// disconnected, closed), and the results are kept for whoever words them.
class ClientSteps : public QObject {
    Q_OBJECT
public:
    // Idle: no address found yet; Ready: one found, nothing open; Connected: a connection open.
    // Those are where the half rests. A step (LookingUp, Connecting, Sending) ends back at a rest
    // or in its failure, which stays until acknowledgeFailure().
    enum class State {
        Idle,
        Ready,
        LookingUp,
        LookupFailed,
        Connecting,
        ConnectFailed,
        Connected,
        Sending,
        SendFailed,
        Closed,
    };
    Q_ENUM(State)

    enum class Step { Lookup, Connect, Send };
    Q_ENUM(Step)

    // How each step's work is done: the window's are the host's resolver and the client itself;
    // tests give fakes. Each runs on a worker thread.
    struct Work {
        Resolver resolve;
        std::function<ConnectResult(TcpClient&)> connect = [](TcpClient& c) { return c.connectToHost(); };
        std::function<SendResult(TcpClient&, const std::string&)> write =
            [](TcpClient& c, const std::string& line) { return c.writeLine(line); };
    };

    struct Bounds {
        int lookupMs = kClientBoundMs;
        int connectMs = kClientBoundMs;
        int sendMs = kClientBoundMs;
    };

    explicit ClientSteps(Work work, QObject* parent = nullptr);
    // Waits, at most a second, for a send that close() aborted to let go of its connection; a
    // lookup or a connect is left to end alone.
    ~ClientSteps() override;

    // Whether `from` may go to `to`: the table every change is checked against.
    static bool allowed(State from, State to);

    State state() const { return state_; }
    // Where the half last rested (Idle, Ready or Connected): during a step and its failure, the
    // one it started from.
    State restingState() const { return resting_; }
    // A step is running, or its failure is not yet acknowledged.
    bool isBusy() const;
    // A step is running.
    bool isStepRunning() const;
    // Set between steps; each step takes its own bound from it as it starts.
    void setBounds(const Bounds& bounds);
    const Bounds& bounds() const { return bounds_; }
    // The bounds the last steps ran under, what their failure boxes name: a change of bounds()
    // during a step is not that step's.
    const Bounds& boundsInForce() const { return inForce_; }

    // Each returns false, doing nothing, when the state does not allow it now.
    bool lookUp(const std::string& name);
    bool connectTo(const std::string& address, std::uint16_t port);
    bool send(std::string line);
    bool disconnect();
    // The failure of the step that ended has been taken in: the half rests again.
    bool acknowledgeFailure();
    // The window is closing: results still to come are dropped, and a send under way is aborted
    // (what of it had not arrived never will).
    void close();

    // What the last steps gave, read on their state changes.
    const LookupResult& lastLookup() const { return lastLookup_; }
    const ConnectResult& lastConnect() const { return lastConnect_; }
    const SendResult& lastSend() const { return lastSend_; }
    // A lookup has found an address: the half rests at Ready at least.
    bool addressFound() const { return resting_ != State::Idle; }

    // Between steps only: during one the client is its worker's (null here).
    const TcpClient* client() const { return client_.get(); }

signals:
    // Every change of state, for whoever follows them all (the log says each too).
    void stateChanged(ClientSteps::State from, ClientSteps::State to);
    // What happened, each once, after the state has changed to what it says.
    void stepStarted(ClientSteps::Step step);
    void lookedUp(const QString& address);
    void connected();
    void sent();
    void stepFailed(ClientSteps::Step step); // its result is the last one of its kind
    void failureAcknowledged(ClientSteps::Step step);
    void disconnected(); // by the user, or after a failed send that ended the connection
    void closed();

private:
    void moveTo(State next);
    void startStep(State running);
    void failStep(State failed);
    void lookupEnded(quint64 step, const LookupResult& found);
    void lookupTimedOut();
    template <typename Result, typename Run, typename Done>
    std::shared_ptr<WorkEnded> runOnClient(Run run, Result failed, Done done);
    void connectEnded(const ConnectResult& result);
    void sendEnded(const SendResult& result);

    Work work_;
    Bounds bounds_;
    Bounds inForce_;
    State state_ = State::Idle;
    State resting_ = State::Idle;
    std::unique_ptr<TcpClient> client_;
    std::shared_ptr<WriteAbort> writeAbort_; // the client's, reachable while its worker has it
    LookupResult lastLookup_;
    ConnectResult lastConnect_;
    SendResult lastSend_;
    // Counts the steps: a result carries its step's number, and one that is no longer the
    // current step's (given up, or the window closing) is dropped.
    quint64 step_ = 0;
    std::shared_ptr<ResultPort> results_;
    // Runs the connect and the sends that follow on one thread; made by a connect, let go with
    // the connection.
    std::unique_ptr<StepWorker> worker_;
    std::shared_ptr<WorkEnded> sendEnded_; // the last send's work has returned
    QTimer* lookupGiveUp_ = nullptr;
};

} // namespace dovarin
