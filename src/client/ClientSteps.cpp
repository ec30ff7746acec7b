#include "client/ClientSteps.h"

#include "client/ClientLog.h"
#include "client/ResultPort.h"
#include "client/StepWorker.h"

#include <QMetaEnum>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <utility>

namespace dovarin {

namespace {

using State = ClientSteps::State;

using Step = ClientSteps::Step;

// How long the end waits for an aborted send's worker to let go of its connection.
constexpr std::chrono::milliseconds kAbortedSendBound{1000};

const char* nameOf(State s) {
    return QMetaEnum::fromType<State>().valueToKey(int(s));
}

// Where the half rests between steps, a step's work, a step's failure waiting to be taken in, the
// end.
enum class Kind { Rest, Step, Failure, End };

constexpr std::uint32_t bit(State s) {
    return 1u << unsigned(s);
}

constexpr std::uint32_t to(std::initializer_list<State> states) {
    std::uint32_t mask = 0;
    for (const State s : states)
        mask |= bit(s);
    return mask;
}

// What each state is: its kind, the step it belongs to, whether a connection is open or being made
// (its worker is then kept), and where it may go. A failure goes back to where its step started,
// except a send's that ended the connection; every state but the end may go to it.
struct Place {
    State state;
    Kind kind;
    std::optional<Step> step;
    bool connection;
    std::uint32_t next;
};

constexpr Place kPlaces[] = {
    {State::Idle, Kind::Rest, {}, false, to({State::LookingUp, State::Closed})},
    {State::Ready, Kind::Rest, {}, false, to({State::LookingUp, State::Connecting, State::Closed})},
    {State::LookingUp, Kind::Step, Step::Lookup, false,
     to({State::Ready, State::LookupFailed, State::Closed})},
    // back to where it stood: an earlier address stays
    {State::LookupFailed, Kind::Failure, Step::Lookup, false, to({State::Idle, State::Ready, State::Closed})},
    {State::Connecting, Kind::Step, Step::Connect, true,
     to({State::Connected, State::ConnectFailed, State::Closed})},
    {State::ConnectFailed, Kind::Failure, Step::Connect, false, to({State::Ready, State::Closed})},
    {State::Connected, Kind::Rest, {}, true, to({State::Sending, State::Ready, State::Closed})},
    {State::Sending, Kind::Step, Step::Send, true, to({State::Connected, State::SendFailed, State::Closed})},
    // a line too long keeps the connection; any other failure ends it
    {State::SendFailed, Kind::Failure, Step::Send, true, to({State::Connected, State::Ready, State::Closed})},
    {State::Closed, Kind::End, {}, false, 0},
};

constexpr bool placesInOrder() {
    for (std::size_t i = 0; i < std::size(kPlaces); ++i)
        if (std::size_t(kPlaces[i].state) != i) return false;
    return std::size(kPlaces) == std::size_t(State::Closed) + 1;
}
static_assert(placesInOrder(), "one place per state, in the enum's order");

const Place& placeOf(State s) {
    return kPlaces[std::size_t(s)];
}

// The client on its way to a worker and back. Only one side holds it at a time: the worker from
// its start until it hands it back, then the step's result.
struct ClientParcel {
    std::unique_ptr<TcpClient> client;
};

} // namespace

ClientSteps::ClientSteps(Work work, QObject* parent)
    : QObject(parent), work_(std::move(work)), client_(std::make_unique<TcpClient>()),
      writeAbort_(client_->writeAbort()), results_(ResultPort::create(this)) {
    lookupGiveUp_ = new QTimer(this);
    lookupGiveUp_->setSingleShot(true);
    lookupGiveUp_->setTimerType(Qt::PreciseTimer); // a coarse one may give up 5 % early
    connect(lookupGiveUp_, &QTimer::timeout, this, [this] { lookupTimedOut(); });
}

ClientSteps::~ClientSteps() {
    results_->close();
    // A send under way was aborted by close(): its worker resets the connection and returns at
    // once, so that nothing of the line arrives after the program has gone. The bound is the
    // worker's way back.
    if (sendEnded_) sendEnded_->waitFor(kAbortedSendBound);
}

bool ClientSteps::allowed(State from, State to) {
    return (placeOf(from).next & bit(to)) != 0;
}

bool ClientSteps::isBusy() const {
    const Kind kind = placeOf(state_).kind;
    return kind == Kind::Step || kind == Kind::Failure;
}

bool ClientSteps::isStepRunning() const {
    return placeOf(state_).kind == Kind::Step;
}

void ClientSteps::setBounds(const Bounds& bounds) {
    bounds_ = bounds;
}

// The one place the state changes.
void ClientSteps::moveTo(State next) {
    const State from = state_;
    if (!allowed(from, next)) {
        qCWarning(lcClient, "client: %s -> %s refused", nameOf(from), nameOf(next));
        return;
    }
    state_ = next;
    if (placeOf(next).kind == Kind::Rest) resting_ = next;
    // The worker goes with the connection: with none open or being made, no thread is kept.
    if (!placeOf(next).connection) worker_.reset();
    qCDebug(lcClient, "client: %s -> %s", nameOf(from), nameOf(next));
    emit stateChanged(from, next);
}

// A step's work begins: its state, then the word that it has started.
void ClientSteps::startStep(State running) {
    moveTo(running);
    emit stepStarted(*placeOf(running).step);
}

bool ClientSteps::lookUp(const std::string& name) {
    if (!allowed(state_, State::LookingUp) || name.empty()) return false;
    const quint64 step = ++step_;
    inForce_.lookupMs = bounds_.lookupMs;
    startStep(State::LookingUp);
    // A lookup that never answers cannot be stopped: it is given up at its bound and its thread
    // left behind, so the thread owns what it uses.
    if (inForce_.lookupMs > 0) lookupGiveUp_->start(inForce_.lookupMs);
    runOnThreadOfItsOwn(
        results_, [resolve = work_.resolve, name] { return resolve(name); }, LookupResult{},
        [this, step](const LookupResult& found) { lookupEnded(step, found); });
    return true;
}

void ClientSteps::lookupEnded(quint64 step, const LookupResult& found) {
    if (step != step_ || state_ != State::LookingUp) return; // given up, or the window is closing
    lookupGiveUp_->stop();
    lastLookup_ = found;
    if (!found) {
        failStep(State::LookupFailed);
        return;
    }
    moveTo(State::Ready);
    emit lookedUp(QString::fromStdString(found.address));
}

// The step's failure: its state, then the word that it failed.
void ClientSteps::failStep(State failed) {
    moveTo(failed);
    emit stepFailed(*placeOf(failed).step);
}

// The lookup outlasted its bound: it reads as a name not found, and its late answer is dropped.
void ClientSteps::lookupTimedOut() {
    if (state_ != State::LookingUp) return;
    qCDebug(lcClient, "name lookup given up after %d ms; its thread is left to end alone", inForce_.lookupMs);
    ++step_;
    lastLookup_ = LookupResult::failed(LookupError::NoAnswer);
    failStep(State::LookupFailed);
}

// Runs `run` on the client on the worker: the client goes to it by move and comes back with the
// result, to `done` on this object's thread. When no thread can be had, the step fails with
// `failed` and the client stays here. What it returns is marked once `run` has returned.
template <typename Result, typename Run, typename Done>
std::shared_ptr<WorkEnded> ClientSteps::runOnClient(Run run, Result failed, Done done) {
    const quint64 step = ++step_;
    auto parcel = std::make_shared<ClientParcel>();
    parcel->client = std::move(client_);
    auto ended = std::make_shared<WorkEnded>();
    const auto handBack = [this, step, done](const std::shared_ptr<ClientParcel>& back,
                                             const Result& result) {
        if (step != step_) return; // the window is closing: the client goes with the parcel
        client_ = std::move(back->client);
        done(result);
    };
    auto job = [port = results_, parcel, run = std::move(run), failed, ended, handBack] {
        std::unique_ptr<TcpClient> client = std::move(parcel->client);
        Result result = failed;
        try {
            result = run(*client);
        } catch (...) {
            // Whatever the work throws reads as its failure.
        }
        parcel->client = std::move(client);
        ended->mark();
        port->post([handBack, parcel, result] { handBack(parcel, result); });
    };
    if (!worker_) worker_ = std::make_unique<StepWorker>();
    if (!worker_->run(std::move(job))) {
        ended->mark();
        results_->post([handBack, parcel, failed] { handBack(parcel, failed); });
    }
    return ended;
}

bool ClientSteps::connectTo(const std::string& address, std::uint16_t port) {
    if (!allowed(state_, State::Connecting)) return false;
    client_->setHost(address);
    client_->setPort(port);
    inForce_.connectMs = bounds_.connectMs;
    client_->setConnectTimeout(inForce_.connectMs);
    startStep(State::Connecting);
    ConnectResult failed;
    failed.error = ConnectError::System;
    runOnClient(work_.connect, failed, [this](const ConnectResult& r) { connectEnded(r); });
    return true;
}

void ClientSteps::connectEnded(const ConnectResult& result) {
    lastConnect_ = result;
    if (!result) {
        failStep(State::ConnectFailed);
        return;
    }
    moveTo(State::Connected);
    emit connected();
}

bool ClientSteps::send(std::string line) {
    if (!allowed(state_, State::Sending)) return false;
    inForce_.sendMs = bounds_.sendMs;
    client_->setSendTimeout(inForce_.sendMs);
    startStep(State::Sending);
    SendResult failed;
    failed.error = SendError::System;
    sendEnded_ =
        runOnClient([write = work_.write, line = std::move(line)](TcpClient& c) { return write(c, line); },
                    failed, [this](const SendResult& r) { sendEnded(r); });
    return true;
}

void ClientSteps::sendEnded(const SendResult& result) {
    lastSend_ = result;
    if (!result) {
        failStep(State::SendFailed);
        return;
    }
    moveTo(State::Connected);
    emit sent();
}

bool ClientSteps::disconnect() {
    if (state_ != State::Connected) return false;
    client_->disconnectFromHost();
    moveTo(State::Ready);
    emit disconnected();
    return true;
}

bool ClientSteps::acknowledgeFailure() {
    const Place& failed = placeOf(state_);
    if (failed.kind != Kind::Failure) return false;
    // Nothing left when too long: the connection stays, and so does the text, to be shortened.
    // Any other failed send has ended it.
    const bool ended = failed.step == Step::Send && lastSend_.error != SendError::TooLong;
    if (ended) client_->disconnectFromHost();
    moveTo(ended ? State::Ready : resting_);
    emit failureAcknowledged(*failed.step);
    if (ended) emit disconnected();
    return true;
}

void ClientSteps::close() {
    if (state_ == State::Closed) return;
    if (isStepRunning()) qCDebug(lcClient, "window closing during a client step; its result will be dropped");
    // A send is not left to run to its bound: it ends now, its connection aborted.
    if (state_ == State::Sending) writeAbort_->abort();
    ++step_;
    lookupGiveUp_->stop();
    moveTo(State::Closed);
    emit closed();
}

} // namespace dovarin
