// The sending side: choosing files, offering them to a peer and uploading them,
// and probing an address the user typed.

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/url.hpp>
#include <filesystem>
#include <future>
#include <set>
#include <unordered_set>

#include "base/file.h"
#include "base/path.h"
#include "base/trace.h"
#include "core/client.h"
#include "core/disk.h"
#include "core/resume_send.h"
#include "core/server.h"

namespace core {

std::pair<std::string, long> splitAddress(const std::string& address) {
  std::string host = address;
  std::string portText;
  if (!address.empty() && address.front() == '[') {
    size_t close = address.find(']');
    if (close != std::string::npos && close + 1 < address.size() && address[close + 1] == ':' &&
        address.find(']', close + 1) == std::string::npos) {
      host = address.substr(1, close - 1);
      portText = address.substr(close + 2);
    } else if (close == address.size() - 1) {
      host = address.substr(1, close - 1);  // "[fe80::1]": brackets without a port
    }
  } else if (size_t colon = address.rfind(':'); colon != std::string::npos && address.find(':') == colon) {
    host = address.substr(0, colon);
    portText = address.substr(colon + 1);
  }
  long port = kDefaultPort;
  if (!portText.empty()) {
    std::string_view digits = portText;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    bool numeric = !digits.empty() && digits.size() <= 9 &&
                   std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (numeric) port = (negative ? -1 : 1) * std::stol(std::string(digits));
  }
  return {host, port};
}

namespace {

RequestBody jsonBody(std::string text) {
  RequestBody b;
  b.contentType = "application/json";
  b.text = std::move(text);
  return b;
}

ClientLimits clientLimits(const NodeLimits& l) {
  return ClientLimits{l.connectTimeout, l.handshakeTimeout, l.progressTimeout, l.tcpUserTimeout};
}

}  // namespace

namespace {

// Adds the tree of the chosen folder root to sel: files with their Dir, folders that get
// no file in Dirs, links and anything unreadable to skipped. Never follows a link inside.
void walkFolder(const std::filesystem::path& root, Selection& sel, std::string& skipped) {
  namespace fs = std::filesystem;
  auto skip = [&](const std::string& what) { skipped += (skipped.empty() ? "" : " ") + what; };
  // Folders still to read, by their path and their Dir; depth first, in the order read.
  std::vector<std::pair<fs::path, std::string>> todo = {{root, base::lastElement(base::pathText(root))}};
  while (!todo.empty()) {
    auto [folder, dir] = std::move(todo.back());
    todo.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    const size_t filesBefore = sel.Files.size();
    std::vector<std::pair<fs::path, std::string>> sub;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::directory_entry& e = *it;
      const std::string name = base::pathText(e.path().filename());
      std::error_code sec;
      const fs::file_status st = e.symlink_status(sec);
      if (!sec && fs::is_directory(st)) {
        sub.emplace_back(e.path(), dir + "/" + name);
        continue;
      }
      const uintmax_t size = !sec && fs::is_regular_file(st) ? e.file_size(sec) : 0;
      if (sec || !fs::is_regular_file(st)) {
        skip(dir + "/" + name);  // a link, a device, or unreadable
        continue;
      }
      sel.Files.push_back(LocalFile{base::pathText(e.path()), name, static_cast<int64_t>(size), dir});
    }
    if (ec) {
      skip(dir);
      continue;
    }
    // A folder without files or folders (or with links only) arrives as an empty one.
    if (sub.empty() && sel.Files.size() == filesBefore) sel.Dirs.push_back(dir);
    std::sort(sub.begin(), sub.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (auto& s : sub) todo.push_back(std::move(s));
  }
}

}  // namespace

namespace {

// A chosen path that is a readable file (or a link to one) joins files; anything else is
// named in skipped.
void addChosenFile(const std::string& p, std::vector<LocalFile>& files, std::string& skipped) {
  std::error_code ec;
  const bool regular = std::filesystem::is_regular_file(base::fsPath(p), ec);
  const uintmax_t size = regular ? std::filesystem::file_size(base::fsPath(p), ec) : 0;
  if (!regular || ec) {
    skipped += (skipped.empty() ? "" : " ") + base::lastElement(p);
    return;
  }
  files.push_back(LocalFile{p, base::lastElement(p), static_cast<int64_t>(size)});
}

std::optional<base::Error> skippedError(const std::string& skipped) {
  if (skipped.empty()) return std::nullopt;
  return base::Error("übersprungen (keine lesbare Datei): [" + skipped + "]");
}

}  // namespace

Selection SelectFiles(const std::vector<std::string>& paths) {
  Selection sel;
  std::string skipped;
  for (const auto& p : paths) {
    std::error_code ec;
    if (std::filesystem::is_directory(base::fsPath(p), ec))
      walkFolder(base::fsPath(p), sel, skipped);
    else
      addChosenFile(p, sel.Files, skipped);
  }
  sel.Skipped = skippedError(skipped);
  return sel;
}

std::pair<std::vector<LocalFile>, std::optional<base::Error>> StatFiles(const std::vector<std::string>& paths) {
  std::vector<LocalFile> files;
  std::string skipped;
  for (const auto& p : paths) addChosenFile(p, files, skipped);
  return {files, skippedError(skipped)};
}

base::Error declinedError(std::string text) { return base::Error(std::move(text), base::ErrorKind::Declined); }

base::Error friendly(const base::Error& err) {
  // The innermost time-out is the one that says what happened.
  const base::Error* timeout = nullptr;
  for (const base::Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->kind() == base::ErrorKind::Timeout) timeout = e;
  }
  return timeout ? *timeout : err;
}

base::Result<Peer> Node::Probe(base::Context ctx, const std::string& address) {
  auto [host, port] = splitAddress(address);
  const std::string url = baseURL(host, static_cast<int>(port)) + "info";
  if (host.empty() || port < 1 || port > 65535 || !boost::urls::parse_absolute_uri(url)) {
    return base::fail("ungültige Adresse");
  }
  auto strand = asio::make_strand(nextIo());
  auto client = std::make_shared<HttpsClient>(strand, clientTls_, "", clientLimits(limits_));
  base::Context limited = base::Context::withTimeout(ctx, limits_.probeTimeout);
  const std::string target = kInfoPath;
  RequestBody none;
  const int portNumber = static_cast<int>(port);
  const std::string hostName = host;
  auto future = asio::co_spawn(
      strand, client->request(limited, http::verb::get, hostName, portNumber, target, none, kMaxSmallReply),
      asio::use_future);
  auto reply = future.get();  // the locals above live until here
  limited.cancel();
  if (!reply) return base::fail(base::wrap("nicht erreichbar: %w", friendly(reply.error())));

  auto a = decodeAnnouncement(reply->body);
  const std::string seen = client->seen();
  if (!a || a->Proto != kProto || a->Fingerprint != seen) return base::fail("dort läuft kein Tarnwick");
  // The user typed one of this machine's own addresses: sending there would go in a circle.
  if (seen == ID.Fingerprint) return base::fail("Das ist dieses Gerät.");
  Peer p;
  p.ID = seen.substr(0, 16);
  p.Fingerprint = seen;
  p.Name = clip(a->Name, 64);
  p.OS = a->OS;
  p.Dev = a->Dev;
  p.Version = a->Version;
  p.Addr = host;
  p.Port = static_cast<int>(port);
  p.LastSeen = std::chrono::steady_clock::now();
  p.Manual = true;
  p.Folders = a->Folders;
  discovery_->AddPeer(p);
  return p;
}

Transfer Node::Send(std::vector<LocalFile> files, std::string text, Peer peer, std::vector<std::string> dirs) {
  base::Context ctx = base::Context::withCancel(life_);
  std::vector<FileInfo> infos;
  infos.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    infos.push_back(FileInfo{std::to_string(i + 1), files[i].Name, files[i].Size, files[i].Dir});
    infos.back().Key = fileKey(files[i]);
  }
  auto t = std::make_shared<Transfer>(false, peer.Name, infos, text);
  t->Folders = topFolders(infos, dirs);
  const bool folders = peer.Folders && (!dirs.empty() || !t->Folders.empty());
  const size_t most = folders ? kMaxFolderFiles : kMaxFiles;
  records_.add(t, [ctx] { ctx.cancel(); });
  if (files.size() > most && (folders || !peer.Folders)) {
    // The receiver would refuse the offer; better to say why before anything is sent.
    records_.fail(t, peer.Folders ? "Zu viele Dateien: höchstens " + std::to_string(most) + " auf einmal."
                                  : "Das Gerät nimmt höchstens " + std::to_string(most) +
                                        " Dateien auf einmal an und kennt keine Ordner.");
    ctx.cancel();
    return records_.copy(t);
  }
  if (!peer.Folders) {
    // An older device would ignore the folder keys anyway: the files go flat, and its
    // never-overwrite rule numbers names that clash.
    for (auto& f : infos) f.Dir.clear();
    dirs.clear();
  }
  Transfer copy = records_.copy(t);
  spawn(asio::make_strand(nextIo()),
        sendTask(t, ctx, std::move(files), std::move(infos), std::move(text), std::move(peer), std::move(dirs)),
        "Senden", [this, t, ctx](const std::string& what) {
          records_.fail(t, thrownError(what));
          ctx.cancel();  // releases the context
        });
  return copy;
}

asio::awaitable<void> Node::sendTask(std::shared_ptr<Transfer> t, base::Context ctx, std::vector<LocalFile> files,
                                     std::vector<FileInfo> infos, std::string text, Peer peer,
                                     std::vector<std::string> dirs) {
  std::optional<base::Error> failure;
  auto reply = co_await sendOffer(ctx, infos, text, peer, dirs);
  if (!reply) {
    failure = reply.error();
  } else if (!infos.empty()) {
    records_.update(t, [](Transfer& r) {
      if (!r.Active()) return;
      r.State = State::Running;
      r.Began = Transfer::Clock::now();
    });
    auto uploaded = co_await uploadAll(t, ctx, files, infos, *reply, peer);
    failure = std::move(uploaded);
  }
  finishSend(t, failure, ctx.done());
  ctx.cancel();  // releases the context
}

asio::awaitable<base::Result<offerReply>> Node::sendOffer(const base::Context& ctx, const std::vector<FileInfo>& infos,
                                                          const std::string& text, const Peer& peer,
                                                          const std::vector<std::string>& dirs) {
  auto ex = co_await asio::this_coro::executor;
  Offer offer;
  offer.From = deviceNow();
  offer.Files = infos;
  offer.Text = text;
  offer.Resume = true;
  offer.DigestLast = true;
  offer.Dirs = dirs;
  HttpsClient client(ex, clientTls_, peer.Fingerprint, clientLimits(limits_));
  base::Context limited = base::Context::withTimeout(ctx, limits_.offerTimeout);
  const std::string target = kOfferPath;
  RequestBody body = jsonBody(encodeOffer(offer));
  auto res = co_await client.request(limited, http::verb::post, peer.Addr, peer.Port, target, body, kMaxOfferReply);
  limited.cancel();
  if (!res) co_return base::fail(friendly(res.error()));
  offerReply reply = decodeReply(res->body);
  if (res->status == 403) co_return base::fail(declinedError(reply.Error.empty() ? "abgelehnt" : reply.Error));
  if (res->status != 200) {
    co_return base::fail("Empfänger meldet: " + (reply.Error.empty() ? res->statusText : reply.Error));
  }
  co_return reply;
}

// Files a helper connection takes: below this, a file's cost is mostly its round trip
// (request, creating the file, reply), which connections side by side overlap; a large
// file keeps a connection busy alone, and two at once would only interleave on the disk.
constexpr int64_t kHelperFileLimit = 1 << 20;
// Connections that upload the small files of a transfer side by side.
constexpr int kUploadConnections = 3;

// What the upload connections of one transfer share; touched on its strand only.
struct Node::UploadQueue {
  // A folder's tens of thousands of files: a search of the list per file would cost more than its upload.
  std::unordered_set<std::string_view> accepted;
  size_t next = 0;  // index of the file to take next
  std::optional<base::Error> failure;
  bool tellCancel = false;  // the receiver is to be told once every connection is through
};

// The uploads: a file after another on each connection, the small ones on a few at once.
asio::awaitable<std::optional<base::Error>> Node::uploadAll(const std::shared_ptr<Transfer>& t,
                                                            const base::Context& ctx,
                                                            const std::vector<LocalFile>& files,
                                                            const std::vector<FileInfo>& infos, const offerReply& reply,
                                                            const Peer& peer) {
  using namespace asio::experimental::awaitable_operators;
  UploadQueue queue;
  queue.accepted.insert(reply.Accept.begin(), reply.Accept.end());
  size_t small = 0;
  for (const auto& f : infos) small += f.Size < kHelperFileLimit ? 1 : 0;
  if (small < 2) {
    auto only = uploadSome(t, ctx, files, infos, reply, peer, queue, false);
    co_await std::move(only);
  } else {
    auto first = uploadSome(t, ctx, files, infos, reply, peer, queue, false);
    auto second = uploadSome(t, ctx, files, infos, reply, peer, queue, true);
    auto third = uploadSome(t, ctx, files, infos, reply, peer, queue, true);
    static_assert(kUploadConnections == 3);
    auto all = std::move(first) && std::move(second) && std::move(third);
    co_await std::move(all);
  }
  // Only now: the files before the failed one that were under way meanwhile arrive whole.
  if (queue.tellCancel) co_await tellCancel(reply.Session, peer);
  co_return queue.failure;
}

asio::awaitable<void> Node::uploadSome(const std::shared_ptr<Transfer>& t, const base::Context& ctx,
                                       const std::vector<LocalFile>& files, const std::vector<FileInfo>& infos,
                                       const offerReply& reply, const Peer& peer, UploadQueue& queue, bool helper) {
  auto ex = co_await asio::this_coro::executor;
  const std::string& session = reply.Session;
  HttpsClient uploads(ex, clientTls_, peer.Fingerprint, clientLimits(limits_));
  while (queue.next < infos.size() && !queue.failure) {
    const size_t i = queue.next;
    if (helper && infos[i].Size >= kHelperFileLimit) break;
    ++queue.next;
    if (!queue.accepted.contains(infos[i].ID)) continue;
    const LocalFile& local = files[i];
    std::optional<base::Error> failure;
    bool tell = false;
    auto in = base::File::openRead(local.Path);
    if (!in) {
      failure = base::wrap(local.Name + ": %w", in.error());
      tell = true;  // the receiver waits for this file: it learns at once that none will come
    } else {
      records_.update(t, [&](Transfer& r) { r.Current = local.Name; });
      boost::urls::url target(kFilePath);
      target.params(boost::urls::encoding_opts(true)).append({"f", infos[i].ID});
      target.params(boost::urls::encoding_opts(true)).append({"s", session});
      auto check = resumePoint(ctx, local, infos[i].ID, reply, *in);
      const ResumeFrom resume = co_await std::move(check);
      if (resume.from > 0) {
        target.params(boost::urls::encoding_opts(true)).append({"from", std::to_string(resume.from)});
        target.params(boost::urls::encoding_opts(true)).append({"sha256", resume.sha256});
        records_.update(t, [&](Transfer& r) {
          r.Done += static_cast<int64_t>(resume.from);
          r.Resumed += static_cast<int64_t>(resume.from);
        });
      }
      RequestBody body{"application/octet-stream", "", &*in, local.Size - static_cast<int64_t>(resume.from),
                       [this, t](int64_t n) { records_.update(t, [n](Transfer& r) { r.Done += n; }); }};
      if (resume.whole) {
        body.lastBytes = 64;
        body.lastAllowance = hashAllowance(local.Size);
        body.last = [whole = resume.whole]() -> std::optional<base::Result<std::string>> {
          if (!whole->done()) return std::nullopt;
          if (!whole->result()) return base::Result<std::string>(base::fail(whole->result().error()));
          return base::Result<std::string>(whole->result()->hex());
        };
      }
      const std::string url = std::string(target.encoded_target());
      auto res = co_await uploads.request(ctx, http::verb::put, peer.Addr, peer.Port, url, body, kMaxSmallReply);
      (void)in->close();  // read only: nothing to report
      if (!res) {
        failure = friendly(res.error());
      } else if (res->status != 200) {
        offerReply err = decodeReply(res->body);
        failure = base::Error(local.Name + ": " + (err.Error.empty() ? res->statusText : err.Error));
      }
      // Tell the receiver, so its session ends now rather than by its own failure: after
      // a cancel here, or when this side could not read the file.
      tell = failure && (ctx.done() || body.fileFailed);
    }
    if (!failure) continue;
    // The first failure is the transfer's; what failed on another connection after it
    // (its session ended) says nothing new.
    if (!queue.failure) queue.failure = failure;
    if (tell) queue.tellCancel = true;
  }
}

asio::awaitable<void> Node::tellCancel(const std::string& session, const Peer& peer) {
  auto ex = co_await asio::this_coro::executor;
  HttpsClient cancelClient(ex, clientTls_, peer.Fingerprint, clientLimits(limits_));
  base::Context limit = base::Context::withTimeout(base::Context::background(), limits_.cancelTimeout);
  boost::urls::url cancel(kCancelPath);
  cancel.params(boost::urls::encoding_opts(true)).append({"s", session});
  const std::string cancelURL = std::string(cancel.encoded_target());
  RequestBody none;
  auto res =
      co_await cancelClient.request(limit, http::verb::post, peer.Addr, peer.Port, cancelURL, none, kMaxSmallReply);
  limit.cancel();
  // The receiver's own limits end its session anyway; the cancel only makes it sooner.
  if (!res) base::trace("client", "cancel message to {} not delivered: {}", peer.Addr, res.error().text());
}

void Node::finishSend(const std::shared_ptr<Transfer>& t, const std::optional<base::Error>& failure, bool ended) {
  records_.update(t, [&](Transfer& r) {
    if (!r.Active()) return;
    r.Finished = Transfer::Clock::now();
    r.Current.clear();
    if (!failure) {
      r.State = State::Done;
    } else if (failure->is(base::ErrorKind::Declined)) {
      r.State = State::Declined;
      r.Error = failure->text();
    } else if (ended) {
      r.State = State::Cancelled;
    } else {
      r.State = State::Failed;
      r.Error = failure->text();
    }
  });
}

}  // namespace core
