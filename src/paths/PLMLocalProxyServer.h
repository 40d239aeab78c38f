#pragma once
// PLMLocalProxyServer: what the local HTTP, SOCKS5 and Shadowsocks ports share: the
// listeners, the client table, admission, the new-client notification, the flow keys,
// removal, stop, and the routing of the path's callbacks to the client they name. Each
// port says how its clients talk (the hooks below).
//
// Admission (no open relay): with `kPLMLocalProxyOpenToOtherDevices` off (the default)
// the HTTP and SOCKS5 ports listen on loopback only. With it on they listen on every
// IPv4 interface (and the hotspot bridge) but admit only loopback clients and clients
// of a directly attached private (10/8, 172.16/12, 192.168/16, fc00::/7) or link-local
// (169.254/16, fe80::/10) subnet; every refusal is logged. A start after the switch
// changed listens anew (its clients closed), so the application's start message
// applies it at once. The sharing port (Shadowsocks) serves other devices only: it
// always listens on every interface, IPv4 and IPv6, refuses this machine's own
// addresses (loopback, every interface's, the tunnel's) and admits the same subnets.
//
// Threads: everything runs on the port's one queue: start/stop (dispatched), every
// socket event (listeners and clients use it as delegate and socket queue) and the
// path's callbacks (registered on the path with it). No locks.
//
// Shards: a port made on each of the engine's shard paths joins the first as a shard
// (`addShard`): all listen on the same port with SO_REUSEPORT, the kernel hands each new
// client to one of them (by the processor that took its SYN, so one client's
// connections keep to one shard), and that one reads its handshake, adds its flow and
// carries its bytes on its own path and loop. The first starts and stops the others after
// itself, from its queue, so they follow its calls in order. New connections keep to as
// few shards as keep up with them (`PLMLocalProxySteering`): the first port tells the
// kernel how many of the group's listeners take them, from its shards' loads each tick;
// every shard keeps accepting what its listener already holds.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "paths/PLMLocalProxyConnection.h"
#include "paths/PLMLocalProxySteering.h"
#include "paths/PLMOutboundPath.h"
#include "socket/PLMStreamSocket.h"

class PLMTCPPath;

class PLMLocalProxyServer : public PLMStreamSocketDelegate,
                            public PLMOutboundPathDelegate,
                            public std::enable_shared_from_this<PLMLocalProxyServer> {
 public:
  using ConnectionPtr = std::shared_ptr<PLMLocalProxyConnection>;
  // The most a forwarding read asks for at once.
  static constexpr size_t kForwardMaxLength = 16384;
  // A forwarding write to the client waits as long as the path lets a flow sit idle:
  // a reader that stops for a while (a player whose buffer is full) keeps its
  // connection, as through the TUN, while one that takes nothing for that long does not
  // hold its socket and the bytes queued for it for ever.
  static constexpr double kForwardWriteTimeout = 300;
  // A client that ended its sending side keeps its flow while the server answers; one
  // with no bytes either way for as long as the path lets a flow sit idle is ended (a
  // server that never closes must not hold it for ever).
  static constexpr double kHalfClosedIdleTimeout = 300;
  // Tests shorten it; 0 restores it.
  static void setHalfClosedIdleTimeoutForTesting(double seconds);

  // What a port is.
  struct Kind {
    std::string className;  // log lines
    std::string queueLabel;
    std::string infoPrefix;    // "HTTP", "SOCKS5", "SS"
    uint64_t localSource = 0;  // on the TCP path
    std::string portKey;       // shared-defaults key of the port
    std::string notificationName;
    std::string userInfoKey;
    bool IPv6 = false;           // listen on IPv6 too
    bool bridgeListener = true;  // a second listener on the hotspot bridge
    bool sharing = false;        // other devices only, on every interface, whatever the switch
  };

  // A directly attached subnet of this machine.
  struct Subnet {
    int family = 0;
    std::vector<uint8_t> address;  // network byte order
    unsigned prefix = 0;
  };

  ~PLMLocalProxyServer() override;

  void start();
  void stop();
  // Before the first start: `shard` (a port of the same kind on another path) listens
  // on this port's port whenever this one does.
  void addShard(std::shared_ptr<PLMLocalProxyServer> shard);
  void removeConnectionWithInfo(const std::string& tunnelMapInfo);

  // Waits for the port's queue. The port listened on (0 while not listening) and the
  // number of live clients (the shards' too).
  uint16_t listeningPort();
  size_t numberOfClients();
  // How many of the shards take new connections now (1 without shards).
  size_t acceptingShards();
  // The connections this port's own listener accepted (not its shards'), from any thread.
  uint64_t acceptedConnections() const { return accepted_.load(std::memory_order_relaxed); }
  const Kind& kind() const { return kind_; }

  // "PREFIX<n> host:port" and "PREFIX<n> host:port - target:port", n a number of the
  // process's that no other info carries.
  std::string connectionInfo(const std::string& host, uint16_t port) const;
  std::string connectionInfo(const std::string& host, uint16_t port, const std::string& target,
                             uint16_t targetPort) const;

  // Whether a client address may use an open port: loopback, or inside one of `subnets`
  // that is private or link-local.
  static bool isAdmissibleClientAddress(const std::string& address, const std::vector<Subnet>& subnets);
  // The subnets of this machine's interfaces that are up.
  static std::vector<Subnet> attachedSubnets();
  // Whether an address is this machine's own: loopback, or an address of one of its
  // interfaces (`interfaces`: family and address bytes, as attachedSubnets lists them).
  static bool isOwnAddress(const std::string& address, const std::vector<Subnet>& interfaces);

  // ---- socket events (on the port's queue)
  PLMDispatchQueuePtr newSocketQueueForConnectionFromAddress(const PLMData& address,
                                                             const PLMStreamSocketPtr& listener) override;
  void socketDidAcceptNewSocket(const PLMStreamSocketPtr& listener, const PLMStreamSocketPtr& child) override;
  void socketDidReadData(const PLMStreamSocketPtr& sock, PLMData& data, double originalTimeout, int64_t tag) override;
  void socketDidWriteDataWithTag(const PLMStreamSocketPtr& sock, int64_t tag) override;
  bool hearsRawDataLengths() const override { return false; }
  double socketShouldTimeoutReadWithTag(const PLMStreamSocketPtr& sock, int64_t tag, double elapsed,
                                        uint64_t bytesDone) override;
  void socketDidCloseReadStream(const PLMStreamSocketPtr& sock) override;
  void socketDidDisconnect(const PLMStreamSocketPtr& sock, const std::optional<PLMError>& error) override;

  // ---- path callbacks (on the port's queue)
  void outboundPathDidNotConnect(PLMOutboundPath& path, const PLMFlowRef& tunnelMapInfo,
                                 const std::optional<PLMError>& error) override;
  // A port's client was answered before the connect (or hears of it by its first bytes).
  bool hearsConnect() const override { return false; }
  void outboundPathDidConnect(PLMOutboundPath& path, const PLMFlowRef& tunnelMapInfo) override {}
  void outboundPathDidDisconnect(PLMOutboundPath& path, const PLMFlowRef& tunnelMapInfo,
                                 const std::optional<PLMError>& error) override;
  void outboundPathDidWriteData(PLMOutboundPath& path, const PLMFlowRef& tunnelMapInfo) override;
  void outboundPathDidReadData(PLMOutboundPath& path, PLMData data, const PLMFlowRef& tunnelMapInfo) override;
  void outboundPathDidCloseAllOutboundConnections(PLMOutboundPath& path,
                                                  const std::optional<PLMError>& error) override {}
  void outboundPathDidReplyPlainRewriteData(PLMOutboundPath& path, PLMData data,
                                            const PLMFlowRef& tunnelMapInfo) override;

 protected:
  PLMLocalProxyServer(std::shared_ptr<PLMTCPPath> path, Kind kind);
  // Registers the port on the path; call once the object is owned by a shared_ptr.
  void registerOnPath();

  // ---- what each port does (on the port's queue)
  // Whether the port may listen now (read its settings; false: it stays closed).
  virtual bool willStart() { return true; }
  // The listener; the clients it accepts are of its class.
  virtual ConnectionPtr makeListenerSocket();
  // A client was admitted and keyed: start its handshake.
  virtual void clientAccepted(const ConnectionPtr& client) = 0;
  virtual void clientDidRead(const ConnectionPtr& client, PLMData& data, int64_t tag) = 0;
  virtual void clientDidWrite(const ConnectionPtr& client, int64_t tag) = 0;
  // Seconds to extend a client's timed-out read by (0 ends the client).
  virtual double clientReadExtension(const ConnectionPtr& client, int64_t tag) { return 0; }
  // The path took the client's bytes: read on.
  virtual void pathDidWrite(const ConnectionPtr& client) = 0;
  // Bytes from the destination for the client.
  virtual void pathDidRead(const ConnectionPtr& client, PLMData data) = 0;
  // A local answer for the client: written, then the client is closed.
  virtual void pathDidReplyLocally(const ConnectionPtr& client, PLMData data) = 0;
  // The outbound connection never came up (`reason` says why): a port whose protocol
  // can still tell the client writes its answer here; the client is closed after it.
  virtual void pathDidNotConnect(const ConnectionPtr& client, const std::string& reason) {}
  // The client ended its sending side (`clientEnded` is set; the read outstanding never
  // completes): a port that still holds bytes of the client's passes the end on once
  // they went. By default the end goes on at once.
  virtual void clientDidEndSending(const ConnectionPtr& client) { passOnClientEnd(client); }

  // ---- helpers for the ports (on the port's queue)
  // The client a piece of the path's news is of: the record it hands back, while the
  // client still carries that flow in the table.
  static ConnectionPtr clientFor(const PLMFlowRef& flow);
  ConnectionPtr knownClient(const PLMStreamSocketPtr& sock) const;
  // The socket as the port's connection, or nullptr.
  ConnectionPtr asClient(const PLMStreamSocketPtr& sock) const;
  // Gives the client a new info naming its target (and keeps it in the table).
  void moveClient(const ConnectionPtr& client, std::string newInfo);
  // Adds the client's flow on the path for its target.
  void addFlow(const ConnectionPtr& client, const std::optional<PLMData>& peekData = std::nullopt);
  void writeToPath(const ConnectionPtr& client, PLMData data);
  // The row of the client's flow names this request (a later one of the flow gets a
  // row of its own, as on the device's flows).
  void recordRequest(const ConnectionPtr& client, const std::string& method, const std::string& URL,
                     const std::string& path);
  // A tunnel's bytes toward its server, read for the plain HTTP requests they carry.
  void followRequests(const ConnectionPtr& client, const PLMData& data);
  void readFromPath(const ConnectionPtr& client);
  // The client's end goes on to its flow as a half-close, after every byte handed over,
  // and the server's bytes keep coming; a client without a flow is ended.
  void passOnClientEnd(const ConnectionPtr& client);
  void closeFlow(PLMFlowId flow);
  // Ends a client: out of the table, its flow closed, the socket closed at once.
  // `clientEnd`: the client's socket ended with this (its flow's row keeps it).
  void removeClient(const ConnectionPtr& client, const std::optional<std::string>& clientEnd = std::nullopt);
  // The same for the client under this info.
  void removeClient(const std::string& tunnelMapInfo);
  static double now();

  std::shared_ptr<PLMTCPPath> path_;
  PLMDispatchQueuePtr queue_;

 private:
  // Hosts that have used the port, shared by its shards: each is announced once.
  struct SeenHosts {
    std::mutex lock;
    std::set<std::string> hosts;
  };
  // How a shard's accept wakes the first port's steering once it stopped looking.
  struct SteeringWake {
    std::atomic<bool> asleep{true};
    PLMDispatchQueuePtr queue;
    std::weak_ptr<PLMLocalProxyServer> first;
  };

  // The info text, naming the target when there is one.
  std::string makeInfo(const std::string& host, uint16_t port, const std::string* target, uint16_t targetPort) const;
  bool admits(const std::string& host);
  // The last client address admitted as loopback: most clients come from one, and its
  // answer depends on the text alone.
  std::string loopbackAdmitted_;
  // The sharing port's refusal of this machine's own clients, with its log line.
  bool fromThisMachine(const std::string& host, uint16_t port);
  // On the queue: the listeners on `port` and, open to other devices, `bridgePort` on
  // the bridge; the ports bound (0: none).
  std::pair<uint16_t, uint16_t> listen(uint16_t port, uint16_t bridgePort);
  ConnectionPtr listenOn(const std::string& interface, uint16_t port, const char* where);
  void stopListening();
  // The first port, on its queue: the steering's ticks while it listens with shards.
  void startSteering();
  void scheduleSteeringTick(uint64_t generation);
  void steeringTick(uint64_t generation);
  void wakeSteering();
  // A half-closed client's idle wait, `after` seconds from now.
  void watchHalfClosed(const ConnectionPtr& client, double after);

  Kind kind_;
  // The type of the port's sockets (its listeners make them; on the queue): found by a
  // type compare, not a cast across the connection's two bases, on each socket event.
  const std::type_info* connectionKind_ = nullptr;
  ConnectionPtr listenSocket_;
  ConnectionPtr bridgeListenSocket_;
  uint16_t port_ = 0;
  // The switch the listeners were opened by.
  bool listeningOpen_ = false;
  // The clients by their objects (a client's info changes once its target is known).
  std::unordered_map<const PLMLocalProxyConnection*, ConnectionPtr> clientSideConnections_;
  std::shared_ptr<SeenHosts> clientsTryToConnect_ = std::make_shared<SeenHosts>();
  std::vector<std::shared_ptr<PLMLocalProxyServer>> shards_;
  // The listeners on the port: this one and its shards (set before the first start).
  size_t groupSize_ = 1;
  std::atomic<uint64_t> accepted_{0};
  std::shared_ptr<SteeringWake> steeringWake_;
  // The first port's, on its queue.
  std::optional<PLMLocalProxySteering> steering_;
  struct ShardSample {
    PLMDuration slept{};
    uint64_t accepted = 0;
  };
  // The group's port at `i` (0: this one) and its counts now.
  const PLMLocalProxyServer& groupMember(size_t i) const;
  ShardSample sampleOf(size_t i) const;
  std::vector<ShardSample> lastSamples_;
  std::chrono::steady_clock::time_point lastTick_{};
  // Ticks of an earlier listening find another number and end.
  uint64_t steeringGeneration_ = 0;
  // Clients whose flow ended, closing once their last bytes are written.
  std::vector<ConnectionPtr> closingClients_;
};
