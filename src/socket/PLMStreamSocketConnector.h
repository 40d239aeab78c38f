#pragma once
// Inside the socket library only: the connecting of one stream socket. It looks
// the host up, makes and binds the sockets, runs the single attempt (with the
// second family after a delay, or fast open) and the concurrent race of one
// candidate per address, and the connect time-out. It runs on the socket queue
// only; the winning descriptor becomes the socket's, which then starts its
// transfers.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMDispatchDeadline.h"
#include "socket/PLMStreamSocket.h"

class PLMStreamSocketConnector {
 public:
  explicit PLMStreamSocketConnector(PLMStreamSocket::Impl& socket);
  PLMStreamSocketConnector(const PLMStreamSocketConnector&) = delete;
  PLMStreamSocketConnector& operator=(const PLMStreamSocketConnector&) = delete;

  // ---- settings (the socket's setters)
  double alternateAddressDelay = 1.0;
  // Best-effort binding of every new socket.
  std::string containerAppBoundInterface;
  // Strict binding of new sockets (creation fails when binding fails).
  std::string boundInterface;
  // The flags side by side (with the attempts' count behind them), so that the
  // connector and the writer share one block the allocator's per-thread cache takes.
  bool tcpMaxReceiveBufferEnabled = false;
  bool viaMultipleInterfaces = false;

  // ---- the connect calls: false (and `error` filled) when nothing was
  // started; the outcome arrives through the delegate.
  bool connectToHost(const std::string& host, uint16_t port, const std::string& interface, double timeout,
                     PLMError* error);
  bool connectToAddress(const PLMData& address, const std::string& interface, double timeout, PLMError* error);
  bool connectToUrl(const std::string& path, double timeout, PLMError* error);
  bool concurrentConnect(const std::vector<std::string>& addresses, uint16_t port, const std::string& interface,
                         double timeout, PLMError* error);

  // ---- the race's candidates
  // The first candidate descriptor still open, or -1.
  int firstOpenCandidate() const;
  bool candidateOpen(int family) const;
  // Closes the candidates' descriptors (a socket that never connected).
  void closeCandidates();
  void forgetCandidates();

  // Ends the time-out and every attempt still under way; late answers of the
  // attempts are ignored from here on.
  void end();
  // The source of the attempt that connected `fd`, while its answer is handled: the
  // reads take it over (null for another descriptor, or once taken).
  std::shared_ptr<PLMDispatchSource> takeConnectedSource(int fd);

 private:
  bool preConnectWithInterface(const std::string* interface, PLMError* error);
  bool preConnectWithUrl(const std::string& path, PLMError* error);
  // The name look-up on a global queue; its answer comes back on the socket
  // queue.
  void lookUp(const std::string& host, uint16_t port, int aStateIndex);
  void lookupDidSucceed(int aStateIndex, std::optional<PLMData> address4, std::optional<PLMData> address6);
  void lookupDidFail(int aStateIndex, const PLMError& error);
  bool connectWithAddress4(const std::optional<PLMData>& address4, const std::optional<PLMData>& address6,
                           PLMError* error);
  bool connectWithAddressUN(const PLMData& address, PLMError* error);
  bool bindSocket(int fd, const std::optional<PLMData>& connectInterface, PLMError* error);
  int createSocket(int family, const std::optional<PLMData>& connectInterface, const std::string& bound,
                   PLMError* error);
  void connectSocket(int fd, const PLMData& address, int aStateIndex);
  // Fast open: connect returns at once and the SYN leaves with the first write.
  void connectSocketFastOpen(int fd, const PLMData& address, int aStateIndex);
  // The common start of an attempt or race candidate: false (and the descriptor
  // closed) when the socket connected meanwhile, else the begin report is sent.
  bool beginAttempt(int fd, const PLMData& address);
  // An attempt (or race candidate) that failed at once: later, on the socket
  // queue, close its descriptor and report the failure when no other attempt is
  // left.
  void attemptFailedLater(int fd, int aStateIndex, PLMError failure, bool candidate);
  // An attempt's handshake ended with the socket's pending error (0:
  // connected).
  void attemptFinished(int fd, int aStateIndex, int pendingError, bool candidate, bool app, double start);
  bool anyAttemptLeft(bool candidate) const;
  void rememberPeer(int fd, const PLMData& address);
  void closeSocket(int fd);
  void closeUnusedSocket(int fd);
  void didConnect(int aStateIndex);
  void didNotConnect(int aStateIndex, const PLMError& error);
  void startTimeout(double timeout);
  void doTimeout();
  void concurrentLookupDidSucceed(int aStateIndex, std::vector<PLMData> address4s, std::vector<PLMData> address6s);
  bool concurrentConnectWithAddresses(const std::vector<PLMData>& address4s, const std::vector<PLMData>& address6s,
                                      PLMError* error);
  void concurrentConnectSocket(int fd, const PLMData& address, int aStateIndex);
  bool anyCandidateOpen() const;

  // Counts the connect attempts: an answer of an earlier one is ignored.
  int stateIndex_ = 0;
  PLMStreamSocket::Impl& socket_;
  // A pending single attempt: its source and when its connect began.
  struct Attempt {
    std::shared_ptr<PLMDispatchSource> source;
    double start = 0;
  };
  // One per family at most (the local-domain connect's alone), so they are held in
  // place. Only the current connect's are here: end() cancels and drops them.
  std::array<Attempt, 2> attempts_;
  void addAttempt(std::shared_ptr<PLMDispatchSource> source, double start);
  void cancelAttempts();
  // The answer of the attempt on `fd`, if it is still pending.
  void attemptAnswered(int fd);
  // The source of the single attempt whose connect is being handled, on its way to the reads.
  std::shared_ptr<PLMDispatchSource> connectedSource_;
  // Sources of the race's candidates still racing; null once the race ends.
  std::unique_ptr<std::vector<std::shared_ptr<PLMDispatchSource>>> raceSources_;
  // The race's candidate descriptors per family (-1 once closed).
  std::vector<int> candidates4_;
  std::vector<int> candidates6_;
  std::optional<PLMData> connectInterface4_;
  std::optional<PLMData> connectInterface6_;
  std::optional<PLMData> connectInterfaceUN_;
  // The connect's time-out.
  PLMDispatchDeadline timeout_;
};
