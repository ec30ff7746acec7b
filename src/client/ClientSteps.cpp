#include "client/ClientSteps.h"

#include "client/StepWorker.h"
#include "client/ClientLog.h"

#include <QMetaEnum>
#include <QTimer>

#include <chrono>
#include <utility>

namespace dovarin {

namespace {

using State = ClientSteps::State;

const char* nameOf(State s) {
    return QMetaEnum::fromType<State>().valueToKey(int(s));
}

// The client on its way to a worker and back. Only one side holds it at a time: the worker from
// its start until it hands it back, then the step's result.
struct ClientParcel {
    std::unique_ptr<TcpClient> client;
};

} // namespace

ClientSteps::ClientSteps(Work work, QObject* parent)
    : QObject(parent), work_(std::move(work)), client_(std::make_unique<TcpClient>()),
      results_(ResultPort::create(this)) {
    lookupGiveUp_ = new QTimer(this);
    lookupGiveUp_->setSingleShot(true);
    lookupGiveUp_->setTimerType(Qt::PreciseTimer); // a coarse one may give up 5 % early
    connect(lookupGiveUp_, &QTimer::timeout, this, [this] { lookupTimedOut(); });
}

ClientSteps::~ClientSteps() {
    results_->close();
    // A send under way finishes or fails within its bound first: a peer never gets half a line.
    // The margin is the worker's way back from its bound.
    if (sendEnded_) {
        const int boundMs = inForce_.sendMs > 0 ? inForce_.sendMs : kClientBoundMs;
        sendEnded_->waitFor(std::chrono::milliseconds(boundMs + 1000));
    }
}

bool ClientSteps::allowed(State from, State to) {
    switch (from) {
    case State::Idle:
        return to == State::LookingUp || to == State::Closed;
    case State::Ready:
        return to == State::LookingUp || to == State::Connecting || to == State::Closed;
    case State::LookingUp:
        return to == State::Ready || to == State::LookupBox || to == State::Closed;
    case State::LookupBox: // back to where it stood: an earlier address stays
        return to == State::Idle || to == State::Ready || to == State::Closed;
    case State::Connecting:
        return to == State::Connected || to == State::ConnectBox || to == State::Closed;
    case State::ConnectBox:
        return to == State::Ready || to == State::Closed;
    case State::Connected:
        return to == State::Sending || to == State::Ready || to == State::Closed;
    case State::Sending:
        return to == State::Connected || to == State::SendBox || to == State::Closed;
    case State::SendBox: // a line too long keeps the connection; any other failure ends it
        return to == State::Connected || to == State::Ready || to == State::Closed;
    case State::Closed:
        return false;
    }
    return false;
}

bool ClientSteps::isStep(State s) {
    return s == State::LookingUp || s == State::Connecting || s == State::Sending;
}

bool ClientSteps::isBox(State s) {
    return s == State::LookupBox || s == State::ConnectBox || s == State::SendBox;
}

bool ClientSteps::isBusy() const {
    return isStep(state_) || isBox(state_);
}

bool ClientSteps::isStepRunning() const {
    return isStep(state_);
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
    // The worker goes with the connection: with none open or being made, no thread is kept.
    if (next != State::Connecting && next != State::Connected && next != State::Sending &&
        next != State::SendBox)
        worker_.reset();
    qCDebug(lcClient, "client: %s -> %s", nameOf(from), nameOf(next));
    emit stateChanged(from, next);
}

bool ClientSteps::lookUp(const std::string& name) {
    if (!allowed(state_, State::LookingUp) || name.empty()) return false;
    const quint64 step = ++step_;
    inForce_.lookupMs = bounds_.lookupMs;
    moveTo(State::LookingUp);
    // A lookup that never answers cannot be stopped: it is given up at its bound and its thread
    // left behind, so the thread owns what it uses.
    if (inForce_.lookupMs > 0) lookupGiveUp_->start(inForce_.lookupMs);
    runOffUiThread(
        results_, [resolve = work_.resolve, name] { return resolve(name); }, LookupResult{},
        [this, step](const LookupResult& found) { lookupEnded(step, found); });
    return true;
}

void ClientSteps::lookupEnded(quint64 step, const LookupResult& found) {
    if (step != step_ || state_ != State::LookingUp) return; // given up, or the window is closing
    lookupGiveUp_->stop();
    lastLookup_ = found;
    if (found) addressFound_ = true;
    moveTo(found ? State::Ready : State::LookupBox);
}

// The lookup outlasted its bound: it reads as a name not found, and its late answer is dropped.
void ClientSteps::lookupTimedOut() {
    if (state_ != State::LookingUp) return;
    qCDebug(lcClient, "name lookup given up after %d ms; its thread is left to end alone", inForce_.lookupMs);
    ++step_;
    lastLookup_ = LookupResult::failed(LookupError::NoAnswer);
    moveTo(State::LookupBox);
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
    const auto handBack = [this, step, done](const std::shared_ptr<ClientParcel>& back, const Result& result) {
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
    moveTo(State::Connecting);
    ConnectResult failed;
    failed.error = ConnectError::System;
    runOnClient(work_.connect, failed, [this](const ConnectResult& r) { connectEnded(r); });
    return true;
}

void ClientSteps::connectEnded(const ConnectResult& result) {
    lastConnect_ = result;
    moveTo(result ? State::Connected : State::ConnectBox);
}

bool ClientSteps::send(std::string line) {
    if (!allowed(state_, State::Sending)) return false;
    inForce_.sendMs = bounds_.sendMs;
    client_->setSendTimeout(inForce_.sendMs);
    moveTo(State::Sending);
    SendResult failed;
    failed.error = SendError::System;
    sendEnded_ = runOnClient(
        [write = work_.write, line = std::move(line)](TcpClient& c) { return write(c, line); }, failed,
        [this](const SendResult& r) { sendEnded(r); });
    return true;
}

void ClientSteps::sendEnded(const SendResult& result) {
    lastSend_ = result;
    moveTo(result ? State::Connected : State::SendBox);
}

bool ClientSteps::disconnect() {
    if (state_ != State::Connected) return false;
    client_->disconnectFromHost();
    moveTo(State::Ready);
    return true;
}

bool ClientSteps::boxClosed() {
    switch (state_) {
    case State::LookupBox:
        moveTo(addressFound_ ? State::Ready : State::Idle);
        return true;
    case State::ConnectBox:
        moveTo(State::Ready);
        return true;
    case State::SendBox:
        // Nothing left when too long: the connection stays, and so does the text, to be shortened.
        if (lastSend_.error == SendError::TooLong) {
            moveTo(State::Connected);
        } else {
            client_->disconnectFromHost();
            moveTo(State::Ready);
        }
        return true;
    default:
        return false;
    }
}

void ClientSteps::close() {
    if (state_ == State::Closed) return;
    if (isStepRunning()) qCDebug(lcClient, "window closing during a client step; its result will be dropped");
    ++step_;
    lookupGiveUp_->stop();
    moveTo(State::Closed);
}

} // namespace dovarin
