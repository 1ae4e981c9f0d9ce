// The system's requests to end the program (SIGTERM from a logout or `kill`, SIGINT
// from the terminal, SIGHUP when the terminal goes away), delivered on the GUI thread
// so that they take the window's orderly way out instead of ending the process where
// it stands, with FFmpeg children running and the temporary folder left behind.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace dw {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Catches the three signals; one that is ignored when this is made (as under
    // nohup) stays ignored. The handler only writes a byte to a pipe that the GUI
    // thread watches. One at a time; throws OSError when the pipe cannot be made.
    explicit QuitSignals(QObject* parent = nullptr);
    // Puts back what the signals did before.
    ~QuitSignals() override;

signals:
    // On the GUI thread, once for each batch of requests that arrived.
    void requested(int signal_number);

private:
    void drain();
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace dw
