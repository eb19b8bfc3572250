/*
 * Links nodes of different processes through a NATS server. One worker thread, Run, makes the
 * connection, publishes this process's node list on a shared directory subject and ticks the
 * links; client callbacks bring in directory messages and link frames. Directory messages fill
 * remotes_, which FindNodes, FindNode and Open read beside mine_; a link lives in opened_ at its
 * opener and in accepted_ at the process that serves it. mutex_ guards these maps and the worker's
 * flags, connectionMutex_ the connection pointer. Links, sinks, watchers and the client library
 * are mostly called after mutex_ is released, on copies taken under it, because these calls can
 * block or come back here.
 */
#include "platform/kernel/NatsCore.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>

#include "HX/System.h"
#include "platform/kernel/ExitGate.h"
#include "platform/kernel/NodeAddressText.h"

namespace HX::kernel::nats {

thread_local bool tInClientCallback = false;

namespace {

constexpr auto kRetryConnect = std::chrono::milliseconds(500);
constexpr int kConnectTimeoutMs = 2000;

// Process keys name subjects: only what this transport makes is taken from a peer.
bool IsProcessKey(const std::string& key) {
  // Hex digits exclude the dot and the wildcards that have a meaning in a NATS subject, so a key
  // from a peer can stand for just one name.
  return !key.empty() && key.size() <= 64 &&
         std::all_of(key.begin(), key.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

std::string NewProcessKey() {
  std::random_device random;
  char key[40];
  // Zero padding gives each key the same length: three numbers of 8 digits make 24 characters,
  // within the 64 that IsProcessKey takes.
  std::snprintf(key, sizeof(key), "%08x%08x%08x", random(), random(), random());
  return key;
}

namespace {

// The client's text for a status, with the details of its last error when they add something (without the
// source location that the client puts in front of them).
std::string StatusText(natsStatus status) {
  std::string text = natsStatus_GetText(status);
  const char* last = nats_GetLastError(nullptr);
  std::string detail = last ? last : "";
  // With "(a.c:7): No route" the mark "): " is found at 6, so 9 characters go and "No route"
  // stays. A text without that mark is kept whole.
  if (detail.rfind('(', 0) == 0) {
    auto end = detail.find("): ");
    if (end != std::string::npos) detail.erase(0, end + 3);
  }
  if (!detail.empty() && detail != text) text += ": " + detail;
  return text;
}

}  // namespace

// Core: directory and links.

void Core::Announce(const NodeAddress& node, std::weak_ptr<Acceptor> acceptor) {
  std::vector<std::string> pools{node.pool};
  {
    std::lock_guard lock(mutex_);
    StartLocked();
    // The time of the announcement ranks the node among those of other processes in FindNodes.
    // Announcing an address again replaces its entry and gives it a later rank.
    auto order = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    mine_[node.address] = {node, std::move(acceptor), order};
    announceDue_ = true;
  }
  wake_.notify_all();
  // NotifyWatchers takes mutex_ itself, so it runs after the scope above has released it. By then
  // the node is in mine_, and a watcher that looks for it finds it.
  NotifyWatchers(pools);
}

// No removal message exists: the worker publishes the list that remains, and receivers put it in
// place of the one they had. An unknown address changes nothing and wakes nobody.
void Core::Withdraw(const std::string& address) {
  {
    std::lock_guard lock(mutex_);
    if (!mine_.erase(address)) return;
    announceDue_ = true;
  }
  wake_.notify_all();
}

std::vector<NodeAddress> Core::FindNodes(StringView pool) {
  std::vector<std::pair<uint64_t, NodeAddress>> found;
  {
    std::lock_guard lock(mutex_);
    StartLocked();
    for (auto& [address, mine] : mine_) {
      if (StringView(mine.node.pool) == pool) found.emplace_back(mine.order, mine.node);
    }
    for (auto& [key, remote] : remotes_) {
      for (auto& [order, node] : remote.nodes) {
        if (StringView(node.pool) == pool) found.emplace_back(order, node);
      }
    }
  }
  // Oldest announcement first, whichever process it came from: a local node of order 30 comes
  // after a remote one of order 10. With equal orders the local node stays ahead, as it was
  // collected first.
  std::stable_sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<NodeAddress> nodes;
  nodes.reserve(found.size());
  for (auto& [order, node] : found) nodes.push_back(std::move(node));
  return nodes;
}

// This process's own nodes win over a remote entry with the same address. When nothing is found,
// `out` is left as it was.
bool Core::FindNode(const std::string& address, NodeAddress& out) {
  std::lock_guard lock(mutex_);
  StartLocked();
  if (auto it = mine_.find(address); it != mine_.end()) {
    out = it->second.node;
    return true;
  }
  for (auto& [key, remote] : remotes_) {
    for (auto& [order, node] : remote.nodes) {
      if (node.address == address) {
        out = node;
        return true;
      }
    }
  }
  return false;
}

uint64_t Core::WatchPool(StringView pool, std::function<void()> onAnnounced) {
  std::lock_guard lock(mutex_);
  StartLocked();
  return watches_.Add(pool.ToString(), std::move(onAnnounced));
}

void Core::Unwatch(uint64_t watch) {
  std::function<void()> released;  // destroyed outside the lock: it may own what takes it again
  std::lock_guard lock(mutex_);
  released = watches_.Take(watch);
}

// The callbacks are collected under mutex_ and run without it, so they may call FindNodes or
// Unwatch. For the same reason a callback collected just before its Unwatch can still run after
// Unwatch has returned.
void Core::NotifyWatchers(const std::vector<std::string>& pools) {
  std::vector<std::function<void()>> toCall;
  {
    std::lock_guard lock(mutex_);
    watches_.Matching(
        [&](const std::string& pool) { return std::find(pools.begin(), pools.end(), pool) != pools.end(); }, toCall);
  }
  for (auto& call : toCall) call();
}

// Builds the hello that OnHello takes apart: the target's length in four bytes, lowest first, then
// the target, then the caller as text. A target of 300 characters starts with the bytes 44, 1, 0,
// 0. Null comes back when the core is stopping or no process is known to have the target.
std::shared_ptr<Stream> Core::Open(const std::string& target, const NodeAddress& caller,
                                   std::shared_ptr<FrameSink> sink) {
  std::vector<uint8_t> hello;
  hello.reserve(4 + target.size());
  uint32_t targetSize = static_cast<uint32_t>(target.size());
  for (int i = 0; i < 4; ++i) hello.push_back(static_cast<uint8_t>(targetSize >> (8 * i)));
  hello.insert(hello.end(), target.begin(), target.end());
  std::string callerText = NodeAddressText(caller);
  hello.insert(hello.end(), callerText.begin(), callerText.end());
  std::shared_ptr<Link> link;
  {
    std::lock_guard lock(mutex_);
    StartLocked();
    if (stopping_) return nullptr;
    std::string peerKey;
    if (mine_.count(target)) {
      // A target in this process is reached through this process's own inbox. Both ends then carry
      // the same key and number; the role in the header tells OnInbox whether to look in opened_
      // or accepted_.
      peerKey = key_;
    } else {
      for (auto& [key, remote] : remotes_) {
        for (auto& [order, node] : remote.nodes) {
          if (node.address == target) peerKey = key;
        }
      }
    }
    if (peerKey.empty()) return nullptr;
    uint64_t number = ++lastLink_;
    link = std::make_shared<Link>(weak_from_this(), settings_, true, key_, number, InboxOf(peerKey), target);
    // Whole before it is listed: the worker sends the hello of every listed link once it connects, and ends them
    // all when the connection goes, so a listed link without its hello or its sink would send an empty hello or
    // end unheard.
    link->SetSink(std::move(sink));
    link->SetHello(std::move(hello));
    opened_[number] = link;
  }
  link->SendHello();  // or once the connection is made
  return link;
}

uint64_t Core::ListenErrors(std::function<void(const std::string&)> onError) {
  std::unique_lock lock(listenersMutex_);
  listeners_[++lastListener_] = std::move(onError);
  return lastListener_;
}

void Core::StopListening(uint64_t listener) {
  // Declared before the lock, so it is destroyed after the lock is released: what the listener
  // owns may call back in here as it goes.
  std::function<void(const std::string&)> released;
  std::unique_lock lock(listenersMutex_);
  auto it = listeners_.find(listener);
  if (it == listeners_.end()) return;
  released = std::move(it->second);
  listeners_.erase(it);
}

// The shared lock is held while the listeners run, so StopListening returns only when no report is
// still calling its listener. A listener must therefore not call ListenErrors or StopListening,
// which want the same lock exclusively.
void Core::Report(const std::string& text) {
  std::shared_lock lock(listenersMutex_);
  for (auto& [id, listener] : listeners_) listener(text);
}

// Order matters here: the cores are stopped first, then workers left on their own are waited for,
// and the client library is closed last. If either wait fails, the library stays open, since a
// thread may still be calling it.
void Registry::StopAll() {
  ExitGate::Close();
  std::vector<std::shared_ptr<Core>> cores;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, weak] : cores_)
      if (auto core = weak.lock()) cores.push_back(std::move(core));
  }
  // A worker may be inside a connection attempt, which ends within its timeout; then it leaves the server.
  const auto deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs) + std::chrono::seconds(2);
  bool stopped = true;
  // StopAtExit stands before the &&, so the remaining cores are still asked to stop after one has
  // failed.
  for (auto& core : cores) stopped = core->StopAtExit(deadline) && stopped;
  // Lets go of the cores before the wait below, and without holding mutex_.
  cores.clear();
  if (!stopped) return;  // a worker still uses the client library: it cannot be released under it
  {
    std::unique_lock lock(mutex_);
    if (!WorkersEnded(lock, deadline)) return;  // so does one that was left to end on its own
  }
  // The connections are destroyed, but the client library's own threads (its timers, the drains of subscriptions,
  // the one that frees what was released) may still run and use the TLS library, whose cleanup is the next exit
  // handler: they are waited for here, so that none of them runs once the exit goes on.
  std::lock_guard library(library_);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // When the stops have used up the deadline, 500 ms are still granted; with 3 s left, the wait
  // may take those 3 s.
  nats_CloseAndWait(std::max<int64_t>(left.count(), 500));
}

// Core: the connection and the heartbeat.

natsConnection* Core::Connect(std::string& failure) {
  natsOptions* options = nullptr;
  natsConnection* connection = nullptr;
  std::string url = ShownUrl(settings_.url);
  auto refuse = [&](const std::string& what, natsStatus status) {
    failure = what + ": " + StatusText(status);
    return nullptr;
  };
  // Held for the whole attempt, so that two cores never set up a connection at the same time.
  std::lock_guard library(Registry::Get().Library());
  natsStatus status = natsOptions_Create(&options);
  if (status != NATS_OK) return refuse("The NATS client cannot start", status);
  std::unique_ptr<natsOptions, void (*)(natsOptions*)> owned(options, natsOptions_Destroy);

  std::vector<std::string> urls;
  // Splits the list at its commas: "a, b" gives "a" and, from position 2, " b", trimmed to "b". A
  // blank piece is trimmed to nothing and skipped, so a trailing comma does no harm.
  for (size_t begin = 0; begin <= settings_.url.size();) {
    size_t end = std::min(settings_.url.find(',', begin), settings_.url.size());
    std::string one = settings_.url.substr(begin, end - begin);
    one.erase(0, one.find_first_not_of(" \t"));
    one.erase(one.find_last_not_of(" \t") + 1);
    if (!one.empty()) urls.push_back(one);
    begin = end + 1;
  }
  // These pointers reach into the strings of `urls`, so they are taken once that list is complete:
  // a later push_back could move the strings.
  std::vector<const char*> servers;
  servers.reserve(urls.size());
  for (auto& one : urls) servers.push_back(one.c_str());
  if (servers.empty()) return refuse("The NATS server URL is empty", NATS_ADDRESS_MISSING);
  if ((status = natsOptions_SetServers(options, servers.data(), static_cast<int>(servers.size()))) != NATS_OK)
    return refuse("The NATS server URL <" + url + "> is refused", status);
  natsOptions_SetName(options, "halvex");
  natsOptions_SetSendAsap(options, true);  // no buffering delay: a call's message leaves at once
  // The servers are tried in the order in which the setting lists them.
  natsOptions_SetNoRandomize(options, true);
  natsOptions_SetTimeout(options, kConnectTimeoutMs);
  natsOptions_SetAllowReconnect(options, true);
  // So many tries, half a second apart, last for years: an outage is normally ended by the
  // client's own reconnect, and Run builds a new connection only after OnClosed.
  natsOptions_SetMaxReconnect(options, 1 << 30);
  natsOptions_SetReconnectWait(options, kRetryConnect.count());
  // A server that falls silent without closing its socket is noticed by its unanswered pings,
  // after about three intervals, or 6 s.
  natsOptions_SetPingInterval(options, 2000);
  natsOptions_SetMaxPingsOut(options, 2);
  natsOptions_SetMaxPendingMsgs(options, 1 << 20);
  // The client's callbacks get the registry key of this core, never a pointer to it.
  void* closure = reinterpret_cast<void*>(closure_);  // NOLINT(performance-no-int-to-ptr)
  natsOptions_SetDisconnectedCB(options, &Core::OnDisconnected, closure);
  natsOptions_SetReconnectedCB(options, &Core::OnReconnected, closure);
  natsOptions_SetClosedCB(options, &Core::OnClosed, closure);
  if (!settings_.user.empty() || !settings_.password.empty()) {
    if ((status = natsOptions_SetUserInfo(options, settings_.user.c_str(), settings_.password.c_str())) != NATS_OK)
      return refuse("HX_NATS_USER and HX_NATS_PASSWORD are refused", status);
  }
  if (!settings_.token.empty() && (status = natsOptions_SetToken(options, settings_.token.c_str())) != NATS_OK)
    return refuse("HX_NATS_TOKEN is refused", status);
  if (!settings_.credentials.empty() &&
      (status = natsOptions_SetUserCredentialsFromFiles(options, settings_.credentials.c_str(), nullptr)) != NATS_OK)
    return refuse("The credentials file of HX_NATS_CREDS cannot be used", status);
  if (!settings_.ca.empty()) {
    if ((status = natsOptions_SetSecure(options, true)) != NATS_OK ||
        (status = natsOptions_LoadCATrustedCertificates(options, settings_.ca.c_str())) != NATS_OK)
      return refuse("The certificates of HX_NATS_CA cannot be used", status);
  }
  // One of the two settings alone is handed to the client as well, so that a half-made
  // configuration is not silently ignored.
  if (!settings_.certificate.empty() || !settings_.key.empty()) {
    if ((status = natsOptions_SetSecure(options, true)) != NATS_OK ||
        (status = natsOptions_LoadCertificatesChain(options, settings_.certificate.c_str(), settings_.key.c_str())) !=
            NATS_OK)
      return refuse("The certificate of HX_NATS_CERT and HX_NATS_KEY cannot be used", status);
  }
  status = natsConnection_Connect(&connection, options);
  if (status == NATS_CONNECTION_AUTH_FAILED || status == NATS_NOT_PERMITTED) {
    return refuse("The NATS server at <" + url + "> refused the login", status);
  }
  if (status == NATS_SSL_ERROR) return refuse("The TLS handshake with the NATS server at <" + url + "> failed", status);
  if (status != NATS_OK) return refuse("The NATS server at <" + url + "> cannot be reached", status);
  natsSubscription* dir = nullptr;
  natsSubscription* inbox = nullptr;
  // The flush waits for the server's answer, so both subscriptions are in force before Run
  // publishes its query; replies to it cannot come too early. A failure can leave either
  // subscription null, which Disconnect accepts.
  if ((status = natsConnection_Subscribe(&dir, connection, dirSubject_.c_str(), &Core::OnMessage, closure)) !=
          NATS_OK ||
      (status = natsConnection_Subscribe(&inbox, connection, inbox_.c_str(), &Core::OnMessage, closure)) != NATS_OK ||
      (status = natsConnection_Flush(connection)) != NATS_OK) {
    Disconnect(connection, dir, inbox);
    return refuse("The NATS server at <" + url + "> refused the subscriptions", status);
  }
  // Past these limits the client drops messages instead of queueing them. The inbox may hold 1
  // GiB, the directory 256 MiB, and both about a million messages.
  natsSubscription_SetPendingLimits(dir, 1 << 20, 1 << 28);
  natsSubscription_SetPendingLimits(inbox, 1 << 20, 1 << 30);
  dirSubscription_ = dir;
  inboxSubscription_ = inbox;
  int64_t max = natsConnection_GetMaxPayload(connection);
  // Leaves 128 bytes of the server's message limit free: a limit of 1,048,576 gives chunks of
  // 1,048,448.
  chunk_.store(static_cast<size_t>(std::max<int64_t>(max - 128, 1024)), std::memory_order_relaxed);
  return connection;
}

// Must be called without mutex_: the drain waits for OnMessage, which takes that mutex, and would
// stall until its timeout of one second per subscription. Any of the three arguments may be null.
void Core::Disconnect(natsConnection* connection, natsSubscription* dir, natsSubscription* inbox) {
  // Draining hands what is still queued to the handler, which frees each message; the links are over by now.
  for (natsSubscription* subscription : {dir, inbox}) {
    if (subscription && natsSubscription_Drain(subscription) == NATS_OK) {
      natsSubscription_WaitForDrainCompletion(subscription, 1000);
    } else if (subscription) {
      natsSubscription_Unsubscribe(subscription);
    }
  }
  if (connection) natsConnection_Close(connection);
  if (dir) natsSubscription_Destroy(dir);
  if (inbox) natsSubscription_Destroy(inbox);
  if (connection) natsConnection_Destroy(connection);
}

// The worker's loop. Each round does one of three things: takes down a connection the client has
// given up, tries to make one, or waits for the next beat. mutex_ is held between these steps and
// released around whatever blocks or calls out, so the flags are read again at the top after each
// step.
void Core::Run() {
  std::unique_lock lock(mutex_);
  auto nextBeat = Clock::now();
  while (!stopping_) {
    bool connected;
    {
      std::shared_lock shared(connectionMutex_);
      connected = connection_ != nullptr;
    }
    if (connected && lost_) {
      // The client library gave up: start again from scratch.
      lost_ = false;
      natsConnection* old;
      {
        // The exclusive lock waits for those who are using the pointer under the shared lock;
        // later ones find null. After that the old connection can be destroyed without any lock.
        std::unique_lock exclusive(connectionMutex_);
        old = connection_;
        connection_ = nullptr;
      }
      lock.unlock();
      DropEverything();
      Disconnect(old, dirSubscription_, inboxSubscription_);
      dirSubscription_ = inboxSubscription_ = nullptr;
      lock.lock();
      continue;
    }
    if (!connected) {
      // Cleared before the attempt and not after it: OnDisconnected may run between the return of
      // Connect and the lock that follows, and its mark has to survive until it is read below.
      droppedSinceConnect_ = false;
      lock.unlock();
      std::string failure;
      natsConnection* connection = Connect(failure);
      lock.lock();
      if (!connection) {
        // The attempts repeat about every half second, but an outage is told once: reported_ stays
        // set until a connection holds.
        bool report = !reported_;
        reported_ = true;
        std::vector<std::shared_ptr<Link>> unsent;
        for (auto& [number, link] : opened_) unsent.push_back(link);
        lock.unlock();
        // Without a server the hello of these links cannot leave, so they are ended now instead of
        // waiting through the outage.
        for (auto& link : unsent) link->DropIfUnsent();
        if (report) Report(failure + "; only nodes of this machine can be reached until it answers");
        lock.lock();
        // Only stopping cuts this pause short. An announcement wakes the thread too, but the
        // condition sends it back to sleep, so announcing often does not mean connecting often.
        wake_.wait_for(lock, kRetryConnect, [this] { return stopping_; });
        continue;
      }
      {
        std::unique_lock exclusive(connectionMutex_);
        connection_ = connection;
      }
      // A connection lost as soon as it was made is the outage that was told, or is told by its own callback.
      if (!droppedSinceConnect_) reported_ = false;
      // The publication below carries the whole list, so a pending announcement is covered by it.
      // A node announced after this point sets the flag again.
      announceDue_ = false;
      std::vector<std::shared_ptr<Link>> links;
      // These links were opened before there was a connection. One that is listed after this copy
      // finds connection_ already set, and its own SendHello in Open does the work.
      for (auto& [number, link] : opened_) links.push_back(link);
      lock.unlock();
      PublishDirectory(true);
      for (auto& link : links) link->SendHello();
      lock.lock();
      nextBeat = Clock::now() + settings_.heartbeat;
      continue;
    }
    // Wakes at least four times per heartbeat, so that links are ticked more often than the
    // directory is published: with a heartbeat of 1000 ms, ticks come every 250 ms and the list
    // once a second.
    wake_.wait_until(lock, std::min(nextBeat, Clock::now() + settings_.heartbeat / 4),
                     [this] { return stopping_ || announceDue_ || lost_; });
    if (stopping_ || lost_) continue;
    bool announce = announceDue_;
    // Cleared before the list is read, so a node announced during the publication causes another
    // one and is not lost.
    announceDue_ = false;
    bool beat = Clock::now() >= nextBeat;
    if (beat) nextBeat = Clock::now() + settings_.heartbeat;
    lock.unlock();
    if (announce || beat) PublishDirectory(false);
    Heartbeat();
    lock.lock();
  }
  lock.unlock();
  // The farewell needs the connection, so it goes out before connection_ is emptied. Peers then
  // end their links at once instead of waiting for the silence to run out.
  PublishDirectory(false, true);
  DropEverything();
  natsConnection* old;
  {
    std::unique_lock exclusive(connectionMutex_);
    old = connection_;
    connection_ = nullptr;
  }
  Disconnect(old, dirSubscription_, inboxSubscription_);
  dirSubscription_ = inboxSubscription_ = nullptr;
  // What the client library keeps for this thread would be freed as the thread ends, maybe after the library is
  // released, which then leaves it behind.
  nats_ReleaseThreadMemory();
  lock.lock();
  // Set last, when the connection is destroyed and this thread's client memory is released:
  // whoever sees it knows that this worker makes no more client calls.
  ended_ = true;
  wake_.notify_all();
}

// Sends the complete list, never a change to it, so a lost message is made good by the next one.
// An empty list is sent too, which keeps the process known to its peers. `query` asks them for
// their lists, `gone` says farewell with no nodes. Takes mutex_, so the caller must not hold it.
void Core::PublishDirectory(bool query, bool gone) {
  nlohmann::json nodes = nlohmann::json::array();
  {
    std::lock_guard lock(mutex_);
    if (!gone) {
      for (auto& [address, mine] : mine_) {
        auto entry = NodeAddressJson(mine.node);
        entry["order"] = mine.order;
        nodes.push_back(std::move(entry));
      }
    }
  }
  nlohmann::json message{{"process", key_}, {"nodes", std::move(nodes)}, {"query", query}, {"gone", gone}};
  std::string text = message.dump();
  Publish(dirSubject_, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void Core::OnDirectory(const uint8_t* data, size_t size) {
  // Parsing without exceptions yields a discarded value for malformed text, which fails the
  // is_object test.
  auto json = nlohmann::json::parse(data, data + size, nullptr, false);
  if (!json.is_object() || !json.contains("process") || !json["process"].is_string()) return;
  std::string process = json["process"].get<std::string>();
  // The key is used to build an inbox subject, so it is checked before anything is stored under
  // it.
  if (process == key_ || !IsProcessKey(process)) return;
  bool query = json.value("query", false);
  bool gone = json.value("gone", false);
  Remote remote;
  remote.heard = Clock::now();
  if (json.contains("nodes") && json["nodes"].is_array()) {
    for (auto& entry : json["nodes"]) {
      NodeAddress node;
      uint64_t order = 0;
      // An entry that cannot be read is left out, and the rest of the list still counts.
      if (!ParseNodeAddress(entry, node, &order)) continue;
      remote.nodes.emplace_back(order, std::move(node));
    }
  }
  std::vector<std::string> newPools;
  std::vector<std::shared_ptr<Link>> orphans;
  {
    std::lock_guard lock(mutex_);
    auto& known = remotes_[process];
    for (auto& entry : remote.nodes) {
      const NodeAddress& node = entry.second;
      // Only addresses missing from the former list are news: if a1 was known and a1 and a2
      // arrive, just the pool of a2 is told. The periodic repeats thus wake no watcher, while a
      // process heard for the first time counts as new throughout.
      bool seen = std::any_of(known.nodes.begin(), known.nodes.end(),
                              [&](auto& k) { return k.second.address == node.address; });
      if (!seen) newPools.push_back(node.pool);
    }
    if (gone) {
      remotes_.erase(process);
      // Its links end at once: it said farewell.
      for (auto& [id, link] : accepted_) {
        if (id.first == process) orphans.push_back(link);
      }
      for (auto& [number, link] : opened_) {
        if (link->PeerInbox() == InboxOf(process)) orphans.push_back(link);
      }
    } else {
      known = std::move(remote);
    }
    // The answer is left to the worker, so this client callback does not publish, and several
    // queries that arrive together share one answer.
    if (query) announceDue_ = true;
  }
  if (query) wake_.notify_all();
  for (auto& link : orphans) link->Drop();
  if (!newPools.empty()) NotifyWatchers(newPools);
}

// Sorts a message by its header: a hello makes a link, anything else goes to the link it names.
// The shared pointer keeps that link alive while it reads the bytes outside mutex_.
void Core::OnInbox(const uint8_t* data, size_t size) {
  Header header;
  size_t used = ReadHeader(data, size, header);
  if (used == 0 || !IsProcessKey(header.openerKey)) return;  // not ours
  const uint8_t* body = data + used;
  size_t bodySize = size - used;
  if (header.kind == Kind::Hello) {
    if (header.role == kByOpener && header.seq == 1) OnHello(header, body, bodySize);
    return;
  }
  std::shared_ptr<Link> link;
  {
    std::lock_guard lock(mutex_);
    if (header.role == kByServer) {
      // A server's frame concerns a link that this process opened; with another opener's key it is
      // not meant for us.
      if (header.openerKey != key_) return;
      auto it = opened_.find(header.link);
      if (it != opened_.end()) link = it->second;
    } else {
      auto it = accepted_.find({header.openerKey, header.link});
      if (it != accepted_.end()) link = it->second;
    }
  }
  if (link) {
    // A Bye for an unknown link is not answered, nor is any frame in the server's role, so two
    // processes cannot keep sending each other farewells.
    link->Receive(header, body, bodySize);
  } else if (header.role == kByOpener && header.kind != Kind::Bye) {
    // A link we no longer know of: its opener hears that it is over.
    std::vector<uint8_t> bye;
    PutHeader(bye, {Kind::Bye, kByServer, header.openerKey, header.link, 0});
    Publish(InboxOf(header.openerKey), bye.data(), bye.size());
  }
}

void Core::OnHello(const Header& header, const uint8_t* body, size_t size) {
  if (size < 4) return;
  // Each byte is widened before its shift, since a last byte of 128 or more would overflow an int.
  // The length is then compared with what follows the first four bytes: of 20 bytes, at most 16
  // can be the target.
  uint64_t targetSize = uint64_t{body[0]} | uint64_t{body[1]} << 8 | uint64_t{body[2]} << 16 | uint64_t{body[3]} << 24;
  if (targetSize > size - 4) return;
  std::string target(reinterpret_cast<const char*>(body + 4), targetSize);
  NodeAddress caller;
  if (!ParseNodeAddress(nlohmann::json::parse(body + 4 + targetSize, body + size, nullptr, false), caller)) return;
  std::shared_ptr<Acceptor> acceptor;
  std::shared_ptr<Link> link;
  {
    std::lock_guard lock(mutex_);
    // A repeated hello finds its link listed and is dropped, so one link is never offered to the
    // acceptor twice.
    if (stopping_ || accepted_.count({header.openerKey, header.link})) return;
    auto it = mine_.find(target);
    if (it != mine_.end()) acceptor = it->second.acceptor.lock();
    link = std::make_shared<Link>(weak_from_this(), settings_, false, header.openerKey, header.link,
                                  InboxOf(header.openerKey), caller.address);
    link->HeardHello();
    // Listed before Accept runs without the lock, so that a second hello or an early frame finds
    // it. Without an acceptor the link exists only to send the refusal.
    if (acceptor) accepted_[{header.openerKey, header.link}] = link;
  }
  auto sink = acceptor ? acceptor->Accept(caller, link) : nullptr;
  if (!sink) {
    {
      std::lock_guard lock(mutex_);
      accepted_.erase({header.openerKey, header.link});
    }
    link->SendVerdict(false);
    return;
  }
  // The sink comes before the verdict: once the opener hears that it is accepted, its frames may
  // arrive at any moment and need somewhere to go.
  link->SetSink(std::move(sink));
  link->SendVerdict(true);
}

void Core::Heartbeat() {
  std::vector<std::shared_ptr<Link>> links;
  {
    std::lock_guard lock(mutex_);
    for (auto& [number, link] : opened_) links.push_back(link);
    for (auto& [id, link] : accepted_) links.push_back(link);
    // A process that stopped announcing is gone, with its nodes.
    auto now = Clock::now();
    for (auto it = remotes_.begin(); it != remotes_.end();) {
      it = now - it->second.heard > settings_.silence ? remotes_.erase(it) : std::next(it);
    }
  }
  auto now = Clock::now();
  // Plain pointers are enough, because `links` keeps the objects alive to the end of the function;
  // no new link can take an address that is compared below.
  std::vector<const Link*> over;
  for (auto& link : links) {
    if (!link->Tick(now, settings_.heartbeat, settings_.silence)) over.push_back(link.get());
  }
  if (over.empty()) return;
  std::lock_guard lock(mutex_);
  std::erase_if(opened_, [&](auto& entry) { return std::count(over.begin(), over.end(), entry.second.get()) != 0; });
  std::erase_if(accepted_, [&](auto& entry) { return std::count(over.begin(), over.end(), entry.second.get()) != 0; });
}

// The maps are emptied under the lock and the links dropped after it, so callers on two threads
// never drop the same entry twice. mine_ stays: those nodes are announced again on the next
// connection.
void Core::DropEverything() {
  std::map<uint64_t, std::shared_ptr<Link>> opened;
  std::map<std::pair<std::string, uint64_t>, std::shared_ptr<Link>> accepted;
  {
    std::lock_guard lock(mutex_);
    opened.swap(opened_);
    accepted.swap(accepted_);
    remotes_.clear();
  }
  for (auto& [number, link] : opened) link->Drop();
  for (auto& [id, link] : accepted) link->Drop();
}

void Core::OnMessage(natsConnection*, natsSubscription*, natsMsg* message, void* closure) {
  ClientCallback inCallback;
  // Frees the message on each way out, also when the core is gone. The handlers get pointers into
  // it, so the bytes are valid only until they return.
  std::unique_ptr<natsMsg, void (*)(natsMsg*)> owned(message, natsMsg_Destroy);
  auto core = Registry::Get().Find(closure);
  if (!core) return;
  auto* data = reinterpret_cast<const uint8_t*>(natsMsg_GetData(message));
  auto size = static_cast<size_t>(natsMsg_GetDataLength(message));
  const char* subject = natsMsg_GetSubject(message);
  if (subject && core->dirSubject_ == subject) {
    core->OnDirectory(data, size);
  } else {
    core->OnInbox(data, size);
  }
}

void Core::OnDisconnected(natsConnection*, void* closure) {
  ClientCallback inCallback;
  auto core = Registry::Get().Find(closure);
  if (!core) return;
  bool report;
  {
    std::lock_guard lock(core->mutex_);
    // A stopping core loses its connection on purpose: the worker ends the links itself, and there
    // is nothing to report.
    if (core->stopping_) return;
    report = !core->reported_;
    core->reported_ = true;
    core->droppedSinceConnect_ = true;
  }
  // Messages may have been lost on the way: every link through the server ends.
  core->DropEverything();
  if (report) {
    core->Report("The NATS server at <" + ShownUrl(core->settings_.url) +
                 "> was lost: its links are closed, and only nodes of this machine can be reached until it answers");
  }
}

void Core::OnReconnected(natsConnection*, void* closure) {
  ClientCallback inCallback;
  auto core = Registry::Get().Find(closure);
  if (!core) return;
  {
    std::lock_guard lock(core->mutex_);
    core->reported_ = false;
  }
  // DropEverything emptied remotes_ when the connection went, so this asks the others for their
  // lists as well as sending ours. The client has restored the subscriptions by itself; the
  // dropped links stay closed.
  core->PublishDirectory(true);
}

// Only marks the loss and wakes Run, which takes the old connection down on its own thread, where
// waiting for the drains holds up no client callback.
void Core::OnClosed(natsConnection*, void* closure) {
  ClientCallback inCallback;
  auto core = Registry::Get().Find(closure);
  if (!core) return;
  {
    std::lock_guard lock(core->mutex_);
    core->lost_ = true;
  }
  core->wake_.notify_all();
}

}  // namespace HX::kernel::nats
