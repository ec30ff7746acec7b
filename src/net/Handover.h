#pragma once

#include <QObject>

#include <cstddef>
#include <functional>
#include <memory>

namespace dovarin {

// Carries units of work from connection threads to the UI thread. Each unit runs whole on
// the UI thread, one at a time and in the order the units were made, while the thread that
// made it waits. Units are served from the event loop only (the application's one loop; a
// message box opens after its handler has returned), never while a UI handler is running its own
// steps (see Busy), and a few milliseconds' worth per turn of the loop, so timers, input and
// painting go on under a flood.
class Handover : public QObject {
    Q_OBJECT
public:
    explicit Handover(QObject* parent = nullptr);
    // Closes, then waits for connection threads still inside a guarded handler.
    ~Handover() override;

    // From a connection thread: runs `unit` on the UI thread and waits for it. Returns false
    // without running it once the handover is closed; closing releases waiting threads.
    bool run(std::function<void()> unit);

    // From the UI thread: from now on no unit is made or served.
    void close();
    bool isClosed() const;
    // Units made and not yet served.
    std::size_t pending() const;

    // Wraps a connection thread's handler. A server's peer threads can outlive a timed-out
    // stop; once this handover is being destroyed they no longer enter the handler, and the
    // destruction waits for runs already inside, so none calls into a destroyed window.
    template <typename Handler> auto guard(Handler handler) {
        return [state = state_, handler = std::move(handler)](auto&... args) {
            if (!enter(*state)) return;
            struct Exit {
                State& s;
                ~Exit() { leave(s); }
            } exit{*state};
            handler(args...);
        };
    }

    // UI thread: a handler is running its own steps. While one lives no unit is served, even
    // if those steps spin the event loop; units made meanwhile are served once it ends.
    class Busy {
    public:
        explicit Busy(Handover& handover);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        Handover& handover_;
    };

protected:
    bool event(QEvent* e) override;

private:
    struct State;
    static bool enter(State& state);
    static void leave(State& state);
    void setBusy(int depth);
    void postForQueued();

    std::shared_ptr<State> state_;
};

} // namespace dovarin
