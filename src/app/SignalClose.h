#pragma once

#include <QObject>

class QSocketNotifier;
class QWidget;

namespace dovarin {

// SIGTERM and SIGHUP (a logout) close `window` as its close box does, from the event loop: the
// handler only writes a byte to a socket that the loop watches. The program then ends as after
// any close, with its code. While this lives only; the signals' actions before it come back when
// it goes.
class SignalClose : public QObject {
    Q_OBJECT
public:
    explicit SignalClose(QWidget& window);
    ~SignalClose() override;
    SignalClose(const SignalClose&) = delete;
    SignalClose& operator=(const SignalClose&) = delete;

private:
    void closeWindow();

    QWidget& window_;
    int fds_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
};

} // namespace dovarin
