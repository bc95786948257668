// The receiving side: the four request handlers and the storing of received files.

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/file.h"
#include "base/folder.h"
#include "base/path.h"
#include "base/units.h"
#include "base/utf8.h"
#include "core/disk.h"
#include "core/foldertree.h"
#include "core/neterror.h"
#include "core/placer.h"
#include "core/safename.h"
#include "core/server.h"
#include "core/sockopt.h"

namespace core {

using namespace asio::experimental::awaitable_operators;

namespace {

// Bodies arrive in buffers of this size; one is written to disk while the next fills.
constexpr size_t kReceiveBuffer = 1 << 20;
// A buffer goes to the file in writes of this size. Linux (6.16 on) gives each write
// a page-cache folio as large as the write; 1 GiB written by `dd` cost 0.4-0.74 s of
// system time in 1 MiB writes and 0.19 s in 64 or 128 KiB ones on the test machine.
constexpr size_t kDiskWrite = 128 * 1024;
// Written data is handed to the disk in steps of this size, and the step before is
// waited for: at most two steps of a file wait in memory, so the flush before the file
// is placed covers only those, and a file larger than the page cache streams steadily.
constexpr uint64_t kWriteBehind = 8 << 20;
// Files of a session that may wait to be placed while the next ones arrive: a few of the
// placer's batches. Each holds a descriptor, so sixteen such sessions hold at most a
// quarter of what the process may.
size_t maxWaitingFiles() {
  static const size_t cap = std::clamp<size_t>(static_cast<size_t>(descriptorLimit()) / 64, 16, 3 * Placer::kBatch);
  return cap;
}

// Replies are built into named locals before they are awaited: g++ 12 mishandles
// temporaries with destructors inside co_await expressions.
asio::awaitable<void> replyError(Request& req, http::status status, const char* text) {
  offerReply r;
  r.Error = text;
  const std::string json = encodeReply(r);
  co_await req.replyJSON(status, json);
}

asio::awaitable<void> replyEmpty(Request& req) {
  const std::string json = "{}";
  co_await req.replyJSON(http::status::ok, json);
}

// Ends when the client leaves: end of stream, a reset, or its TLS close. Peeking at
// the socket leaves the TLS state alone, so the watch can be cancelled safely.
asio::awaitable<void> watchPeer(TlsStream& stream) {
  auto& sock = stream.socket();
  for (;;) {
    beast::error_code ec;
    char c;
    co_await sock.async_receive(asio::buffer(&c, 1), tcp::socket::message_peek,
                                asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;  // end of stream, a reset, or the watch was cancelled
    // TLS bytes: a close alert means the client left; anything else is ignored
    // (the connection closes after the offer's reply anyway).
    std::array<char, 512> sink;
    co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
}

// The state a question shares with the thread that asks it.
struct Question {
  explicit Question(asio::any_io_executor ex) : answered(ex, asio::steady_timer::time_point::max()) {}
  asio::steady_timer answered;  // cancelled when the answer is in
  bool done = false;            // touched only on the request's executor
  Decision decision;
  std::exception_ptr thrown;  // what Ask threw
};

// A place among the open questions, given back when it goes.
struct QuestionSlot {
  QuestionSlot(Server& server, std::string fingerprint) : s(server), fp(std::move(fingerprint)) {}
  ~QuestionSlot() { s.releaseQuestion(fp); }
  QuestionSlot(const QuestionSlot&) = delete;
  QuestionSlot& operator=(const QuestionSlot&) = delete;
  Server& s;
  std::string fp;
};

// Whether the files of an offer can be stored at all, found before anyone is asked and
// before a byte flows: the folder can be made and written, and has room for them all.
std::optional<Refusal> checkSaveFolder(const std::string& folder, int64_t total) {
  if (!base::makeDirs(folder, 0755))
    return Refusal{500, "Der Speicherordner des Empfängers kann nicht angelegt werden."};
  if (!base::File::createUnique(base::joinPath(folder, ".tarnwick-"), ".part", 0600)) {  // removed again at once
    return Refusal{500, "In den Speicherordner des Empfängers kann nicht geschrieben werden."};
  }
  std::error_code ec;
  const auto space = std::filesystem::space(base::fsPath(folder), ec);
  if (!ec && space.available < static_cast<uintmax_t>(total)) {
    return Refusal{507, "Auf dem Empfänger ist nicht genug Platz frei: " + base::humanSize(total) + " nötig, " +
                            base::humanSize(static_cast<int64_t>(space.available)) + " frei"};
  }
  return std::nullopt;
}

asio::awaitable<void> waitAnswer(std::shared_ptr<Question> q) {
  if (q->done) co_return;
  beast::error_code ec;
  co_await q->answered.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

asio::awaitable<void> Server::handleInfo(Request& req) {
  const std::string json = encodeAnnouncement(stamped(node.announcement(), Say::Plain));
  co_await req.replyJSON(http::status::ok, json);
}

asio::awaitable<void> Server::handleOffer(Request& req) {
  if (req.fingerprint.empty()) {
    co_await replyError(req, http::status::unauthorized, "Gerätezertifikat fehlt");
    co_return;
  }
  auto offer = co_await readOffer(req, req.fingerprint);
  if (!offer && offer.error().text() == kLargeOffersBusy) {
    req.keepAlive = false;  // the rest of its body is not read
    co_await replyError(req, http::status::service_unavailable, kLargeOffersBusy);
    co_return;
  }
  if (!offer) {
    co_await replyError(req, http::status::bad_request, "ungültiges Angebot");
    co_return;
  }
  const std::string& fp = offer->Fingerprint;
  // Trusted reaches into the application: it is asked about well-formed offers only
  // (whatever trusted is, a malformed offer is refused).
  const bool wellFormed = !checkOffer(*offer, false, true);
  const bool trusted = wellFormed && isTrusted(fp);
  if (auto refusal = checkOffer(*offer, node.hidden(), trusted)) {
    co_await replyError(req, static_cast<http::status>(refusal->status), refusal->text.c_str());
    co_return;
  }
  makeFoldersSafe(*offer);
  noteKept(*offer);
  std::optional<QuestionSlot> slot;
  if (!trusted) {
    if (!takeQuestion(fp)) {
      // Declined as the user would, without a record.
      req.keepAlive = false;
      co_await replyError(req, http::status::forbidden, "Der Empfänger hat abgelehnt.");
      co_return;
    }
    slot.emplace(*this, fp);
  }

  auto t = std::make_shared<Transfer>(true, offer->From.Name, offer->Files, offer->Text);
  node.records.add(t);
  req.owned.transfer = t;
  auto end = [&](State state) {
    node.records.update(t, [state](Transfer& r) {
      r.State = state;
      r.Finished = Transfer::Clock::now();
    });
  };
  if (!offer->Files.empty() || !offer->Dirs.empty()) {
    const std::string saveDir = node.cb.SaveDir();  // asked once: both checks see the same folder
    auto refusal = checkSaveFolder(saveDir, offer->TotalSize() - offer->Kept);
    if (!refusal) {
      if (auto st = checkPathRoom(saveDir, *offer); !st) refusal = Refusal{400, st.error().text()};
    }
    if (refusal) {
      node.records.fail(t, refusal->text);  // the receiving user sees why nothing came, too
      req.keepAlive = false;
      co_await replyError(req, static_cast<http::status>(refusal->status), refusal->text.c_str());
      co_return;
    }
  }
  std::optional<Decision> decision = Decision{true, false};
  if (!trusted)
    decision = co_await askUser(req, *offer);
  else if (node.cb.Arrived)
    node.cb.Arrived(*offer, t->ID);
  slot.reset();
  // Nothing else may come on this connection after the question.
  req.keepAlive = false;
  if (!decision) {  // the sender left first
    end(State::Cancelled);
    co_return;
  }
  if (!decision->Accept) {
    end(State::Declined);
    co_await replyError(req, http::status::forbidden, "Der Empfänger hat abgelehnt.");
    co_return;
  }
  if (decision->Trust && node.cb.Trust) node.cb.Trust(fp, offer->From.Name);
  if (!offer->Text.empty() && node.cb.Text) node.cb.Text(offer->From, fp, offer->Text);
  if (!offer->Files.empty()) {
    co_await openSession(req, *offer, t);
    co_return;
  }
  std::shared_ptr<const FolderTree> emptyFolders;
  const bool made = co_await makeFolders(req, *offer, t, emptyFolders);
  if (!made) co_return;
  end(State::Done);
  co_await replyEmpty(req);
}

asio::awaitable<std::optional<Decision>> Server::askUser(Request& req, const Offer& offer) {
  // The question runs on a thread of its own; this request watches its client
  // meanwhile, so a sender who leaves ends the question at once.
  base::Context askCtx = base::Context::withTimeout(node.life, node.limits.askTimeout);
  auto ex = co_await asio::this_coro::executor;
  auto q = std::make_shared<Question>(ex);
  node.runBlocking([ask = node.cb.Ask, askCtx, offer, q, ex] {
    Decision d;
    std::exception_ptr thrown;
    try {
      d = ask(askCtx, offer);
    } catch (...) {
      thrown = std::current_exception();  // handed to the request, which owns the record
    }
    asio::post(ex, [q, d, thrown] {
      q->decision = d;
      q->thrown = thrown;
      q->done = true;
      q->answered.cancel();
    });
  });
  auto first = co_await (watchPeer(req.stream) || waitAnswer(q));
  const bool senderLeft = first.index() == 0;
  if (senderLeft) {
    askCtx.cancel();
    co_await waitAnswer(q);
  }
  askCtx.cancel();  // releases the deadline
  if (senderLeft) co_return std::nullopt;
  if (q->thrown) std::rethrow_exception(q->thrown);
  co_return q->decision;
}

asio::awaitable<bool> Server::makeFolders(Request& req, const Offer& offer, const std::shared_ptr<Transfer>& t,
                                          std::shared_ptr<const FolderTree>& tree) {
  if (!offer.HasFolders()) co_return true;
  auto make = onDiskThread(
      [saveDir = node.cb.SaveDir(), &offer] { return FolderTree::make(saveDir, offer.Files, offer.Dirs); });
  auto made = co_await std::move(make);
  if (!made) {
    const std::string text = made.error().text();
    node.records.fail(t, text);
    co_await replyError(req, http::status::internal_server_error, text.c_str());
    co_return false;
  }
  tree = std::make_shared<const FolderTree>(std::move(*made));
  node.records.update(t, [tops = tree->tops()](Transfer& r) mutable { r.Folders = std::move(tops); });
  co_return true;
}

asio::awaitable<void> Server::openSession(Request& req, const Offer& offer, const std::shared_ptr<Transfer>& t) {
  std::shared_ptr<const FolderTree> tree;
  const bool made = co_await makeFolders(req, offer, t, tree);
  if (!made) co_return;
  auto s = node.sessions.open(offer, t, tree);
  // Weak: the record outlives its session, which must go (with its placer and file
  // lists) when it ends, not when the record is cleared.
  node.records.setCancel(t, [sessions = &node.sessions, weak = std::weak_ptr<Session>(s)] {
    if (auto session = weak.lock()) sessions->cancel(session);
  });
  req.owned.session = s->id;
  node.records.update(t, [](Transfer& r) {
    r.State = State::Running;
    r.Began = Transfer::Clock::now();
  });
  offerReply reply;
  reply.Session = s->id;
  for (const auto& f : offer.Files) reply.Accept.push_back(f.ID);
  co_await offerKept(s, offer, reply);
  const std::string json = encodeReply(reply);
  co_await req.replyJSON(http::status::ok, json);
}

bool Server::takeQuestion(const std::string& fp) {
  std::lock_guard lk(mu);
  int& mine = asking[fp];
  if (mine >= kMaxQuestionsPerDevice || askingTotal >= kMaxQuestions) {
    if (mine == 0) asking.erase(fp);
    return false;
  }
  ++mine;
  ++askingTotal;
  return true;
}

void Server::releaseQuestion(const std::string& fp) {
  std::lock_guard lk(mu);
  if (--asking[fp] <= 0) asking.erase(fp);
  --askingTotal;
}

void Server::failSession(const std::shared_ptr<Session>& s, const std::string& message) {
  node.sessions.close(s->id);
  node.records.fail(s->transfer, message);
}

bool Server::isTrusted(const std::string& fingerprint) const { return node.cb.Trusted && node.cb.Trusted(fingerprint); }

asio::awaitable<void> Server::handleFile(Request& req) {
  const std::string sid = req.query("s");
  const std::string fid = req.query("f");
  // However this upload ends, the session is active until then.
  auto upload = node.sessions.take(sid, fid, req.fingerprint);
  if (!upload) {
    co_await replyError(req, http::status::not_found, "unbekannte Sitzung oder Datei");
    co_return;
  }
  const std::shared_ptr<Session>& s = upload.session;
  const FileInfo& file = upload.file;
  req.owned = Owned{s->transfer, sid};
  auto part = uploadPart(req, *s, file);
  if (!part) {
    failSession(s, part.error().text());
    co_await replyError(req, http::status::bad_request, "unbekannter Stand der Datei");
    co_return;
  }
  // A digest that comes last is the body's last 64 bytes, after the rest of the file.
  const uint64_t digestBytes = part->digestLast ? 64 : 0;
  if (auto len = req.parser.content_length();
      (len && *len != static_cast<uint64_t>(file.Size) - part->from + digestBytes) || (digestBytes > 0 && !len)) {
    failSession(s, "Größe passt nicht");
    co_await replyError(req, http::status::bad_request, "Größe passt nicht zum Angebot");
    co_return;
  }
  node.records.update(s->transfer, [&](Transfer& r) {
    r.Current = file.Name;
    r.Done += static_cast<int64_t>(part->from);
    r.Resumed += static_cast<int64_t>(part->from);
  });
  auto arrived = co_await receive(req, s->ctx, file, s->transfer, *part);
  std::optional<base::Error> failure;
  bool last = false;
  if (!arrived) {
    failure = arrived.error();
  } else {
    if (s->tree) {
      auto place = s->tree->place(file.Dir);
      arrived->folder = std::move(place.folder);
      arrived->top = std::move(place.top);
    }
    s->placer->add(std::move(*arrived));
    last = s->arrived();
    // The reply to a file may go before it is placed; the last one waits until every
    // file has its name, and the names are lasting. A sender far ahead of the disk waits too.
    failure = s->placer->failure();
    if (!failure && (last || s->placer->waiting() >= maxWaitingFiles())) {
      auto drained = s->placer->drain(last);
      if (auto st = co_await std::move(drained); !st) failure = st.error();
    }
  }
  if (failure) {
    co_await settle(s);
    failSession(s, failure->text());
    const std::string text = failure->text();
    co_await replyError(req, http::status::internal_server_error, text.c_str());
    co_return;
  }
  if (!last) {
    upload.end();
    co_await replyEmpty(req);
    co_return;
  }
  node.sessions.close(sid);
  node.records.update(s->transfer, [placed = s->placer->placed()](Transfer& r) mutable {
    r.Saved = std::move(placed);
    if (r.Active()) {  // a cancel that came first keeps its state
      r.State = State::Done;
      r.Current.clear();
      r.Finished = Transfer::Clock::now();
    }
  });
  co_await replyEmpty(req);
}

asio::awaitable<void> Server::settle(std::shared_ptr<Session> s) {
  auto drained = s->placer->drain(true);
  (void)co_await std::move(drained);  // a failure is the session's end, reported by the caller
  if (s->tree) {
    // The files that arrived stay; folders that stayed empty go with the transfer.
    auto tidy = onDiskThread([tree = s->tree] {
      tree->removeEmpty();
      return true;
    });
    (void)co_await std::move(tidy);
  }
  auto placed = s->placer->placed();
  node.records.update(s->transfer, [&placed](Transfer& r) { r.Saved = std::move(placed); });
}

// Longer than most: the reading, the two buffers and the writing share the copy's
// state (counts, the first error, the end), and the overlap of network and disk is
// easiest to check when it reads in one place.
asio::awaitable<base::Result<Placer::Arrived>> Server::receive(Request& req, const base::Context& ctx,
                                                               const FileInfo& file, const std::shared_ptr<Transfer>& t,
                                                               UploadPart& part) {
  const std::string folder = node.cb.SaveDir();
  if (auto st = base::makeDirs(folder, 0755); !st) co_return base::fail(base::wrap("Zielordner: %w", st.error()));
  // Removed again unless it is placed or kept to be resumed.
  auto out = openPart(folder, part);
  if (!out) co_return base::fail(base::wrap("Zielordner: %w", out.error()));
  const uint64_t expected = static_cast<uint64_t>(file.Size) - part.from;
  uint64_t written = 0;         // bytes in the file
  uint64_t handedOn = 0;        // [0, handedOn) is on its way to the disk
  uint64_t onDisk = 0;          // [0, onDisk) is written there
  uint64_t hashed = part.from;  // bytes in part.hash
  const auto started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration hashBusy{};  // time spent hashing
  // Called on one thread at a time: the writes of a file follow each other. A hashed
  // file's buffer is hashed on another thread meanwhile, so that hashing costs no time
  // where a core is free.
  auto writeAll = [&](const char* data, size_t n) -> std::optional<base::Error> {
    std::future<void> hashing;
    if (part.hash)
      hashing = onPool(hashThreads(), [&part, &hashed, &hashBusy, data, n] {
        const auto since = std::chrono::steady_clock::now();
        part.hash->update(data, n);
        hashed += n;
        hashBusy += std::chrono::steady_clock::now() - since;
      });
    std::optional<base::Error> failed;
    for (size_t at = 0; at < n && !failed; at += kDiskWrite) {
      const size_t step = std::min(kDiskWrite, n - at);
      if (auto st = out->write(data + at, step); !st) {
        failed = st.error();
        break;
      }
      written += step;
      if (written - handedOn >= kWriteBehind) {
        out->startWriteback(handedOn, written - handedOn);
        if (handedOn > onDisk) out->finishWriteback(onDisk, handedOn - onDisk);
        onDisk = handedOn;
        handedOn = written;
      }
    }
    if (hashing.valid()) {
      hashing.wait();
      // Where the bytes come nearly as fast as they are hashed, hashing would hold up the
      // writing: a new part goes on without, and its resume reads it back.
      if (part.hashIfFree && hashed - part.from >= kHashTrial &&
          hashBusy > (std::chrono::steady_clock::now() - started) / 2) {
        part.hash.reset();
      }
    }
    return failed;
  };

  // Reading at most one byte more than offered shows a longer body as a wrong count. A body
  // with its digest last has its length checked: the file's bytes end at expected.
  const uint64_t limit = part.digestLast ? expected : expected + 1;
  uint64_t copied = 0;
  std::optional<base::Error> broken;
  bool ended = false;  // the body is through (or the limit reached)
  // Fills buf from the body, a TLS record at a time, until it is full or the body
  // ends; gives how many bytes it holds.
  auto fill = [&](char* buf, size_t size) -> asio::awaitable<size_t> {
    size_t filled = 0;
    while (filled < size && copied < limit) {
      if (ctx.done()) {
        broken = base::errCancelled();
        break;
      }
      beast::error_code ec;
      req.stream.expectAtLeast(expected - std::min(copied, expected));
      const size_t want = static_cast<size_t>(std::min<uint64_t>(size - filled, limit - copied));
      const size_t n = co_await req.readSome(buf + filled, want, ec);
      filled += n;
      copied += n;
      if (linkLost(ec)) {
        broken = errNoAnswer();  // the link or the sender is gone, as the sender's record says it
        break;
      }
      if (ec) {
        broken = connectionError(ec);
        break;
      }
      if (n == 0) {
        ended = true;
        break;
      }
    }
    if (copied >= limit) ended = true;
    if (filled > 0) node.records.update(t, [filled](Transfer& r) { r.Done += static_cast<int64_t>(filled); });
    co_return filled;
  };

  // A link that died under the upload ends it within the limit, as on the sender's side.
  req.stream.expiresWhenQuiet(node.limits.progressTimeout);
  // Two buffers: while one is written on a disk thread, the other fills. A body
  // that fits into one is written here, without the hop.
  const size_t bufSize = static_cast<size_t>(std::min<uint64_t>(limit, kReceiveBuffer));
  std::vector<char> bufs[2] = {std::vector<char>(bufSize), {}};
  int cur = 0;
  size_t pending = 0;  // bytes of bufs[1 - cur] still to be written
  for (;;) {
    size_t n = 0;
    if (pending == 0) {
      n = co_await fill(bufs[cur].data(), bufSize);
    } else {
      const char* data = bufs[1 - cur].data();
      auto write = onDiskThread([&writeAll, data, pending] { return writeAll(data, pending); });
      auto both = std::move(write) && fill(bufs[cur].data(), bufSize);
      auto [wrote, got] = co_await std::move(both);
      n = got;
      if (wrote && !broken) broken = wrote;
      pending = 0;
    }
    if (broken) break;
    if (ended || n < bufSize) {
      pending = n;  // the last buffer: written with the flush below
      break;
    }
    if (bufs[1 - cur].empty()) bufs[1 - cur].resize(bufSize);
    pending = n;
    cur = 1 - cur;
  }
  // Reads wake for many bytes at once only while the body lasts (the loop above sets it
  // before each read): the digest and the next request are read as they come.
  req.stream.expectAtLeast(0);
  std::string digestLast;
  if (part.digestLast && !broken && copied == expected) {
    // The sender may still be hashing its file: the quiet limit holds for this wait too,
    // with what reading the file from a slow disk takes.
    req.stream.expiresWhenQuiet(node.limits.progressTimeout + hashAllowance(file.Size));
    char digest[64];
    size_t got = 0;
    while (got < sizeof digest) {
      beast::error_code ec;
      const size_t n = co_await req.readSome(digest + got, sizeof digest - got, ec);
      got += n;
      if (got == sizeof digest) break;
      if (linkLost(ec)) {
        broken = errNoAnswer();
      } else if (ec) {
        broken = connectionError(ec);
      } else if (n == 0) {
        broken = base::Error("Prüfsumme des Senders fehlt");
      }
      if (broken) break;
    }
    digestLast.assign(digest, got);
  }
  req.stream.expiresNever();
  if (!req.bodyDone()) req.keepAlive = false;
  if (!broken && copied == expected) {
    // A body larger than one buffer may wait for the disk in its last write (the
    // write-behind): a disk thread's work. A small one is written here.
    const char* last = bufs[cur].data();
    if (bufs[1].empty()) {
      broken = writeAll(last, pending);
    } else {
      auto write = onDiskThread([&writeAll, last, pending] { return writeAll(last, pending); });
      broken = co_await std::move(write);
    }
  }
  std::optional<base::Error> mismatch;
  if (!broken && copied == expected) {
    auto check = checkPart(ctx, part, static_cast<uint64_t>(file.Size), digestLast);
    mismatch = co_await std::move(check);
  }
  endPart(part, *out, hashed, !broken && !mismatch && copied == expected, mismatch.has_value(), t);
  if (mismatch) co_return base::fail(*mismatch);
  if (!broken && copied == expected) {
    if (auto st = out->setMode(0644); !st) broken = st.error();
  }
  if (!broken && copied == expected) {
    if (auto st = out->unhide(); !st) broken = st.error();
  }
  if (broken && broken->is(base::ErrorKind::Timeout)) co_return base::fail(*broken);
  if (broken) co_return base::fail(base::wrap("Übertragung unterbrochen: %w", *broken));
  if (copied != expected) co_return base::fail("Datei unvollständig");
  Placer::Arrived arrived{std::move(*out), folder, file.Name};
  co_return arrived;
}

asio::awaitable<void> Server::handleCancel(Request& req) {
  const std::string sid = req.query("s");
  if (auto s = node.sessions.find(sid, req.fingerprint)) {
    node.sessions.close(sid);
    co_await settle(s);
    node.records.update(s->transfer, [](Transfer& r) {
      if (!r.Active()) return;
      r.State = State::Cancelled;
      r.Error = "vom Sender abgebrochen";
      r.Finished = Transfer::Clock::now();
    });
  }
  co_await replyEmpty(req);
}

}  // namespace core
