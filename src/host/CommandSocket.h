#pragma once
// The program's end of `kestrano command`: a local socket in the app folder,
// mode 0600, that takes one request line from a client of the same user (or
// root, by the kernel's peer credentials), hands the command to the program
// and writes the outcome back when it is known.

#include <QLocalServer>
#include <QObject>
#include <string>

namespace kestrano::main {
class MainController;
}

namespace kestrano::host {

class CommandSocket : public QObject {
    Q_OBJECT

  public:
    static constexpr int kRequestMs = 5000;
    static constexpr int kMaxRequest = 64;

    explicit CommandSocket(main::MainController& program, QObject* parent = nullptr);
    ~CommandSocket() override;

    CommandSocket(const CommandSocket&) = delete;
    CommandSocket& operator=(const CommandSocket&) = delete;

    // Listens on the folder's socket, taking over one a crash left (the
    // folder's lock says no other program runs here). Reports and returns
    // false when it cannot.
    bool Start();
    void Stop();
    const std::string& Path() const { return path_; }

  private:
    void OnConnection();

    main::MainController& program_;
    QLocalServer server_;
    std::string path_;
};

} // namespace kestrano::host
