/*
 * Runs a local HTTP server whose answers are chosen by the request path: generated bodies of any
 * size, set statuses, redirects, bodies that stall, stop early or trickle, endless bodies, and
 * named files or statuses the test stores. A single catch-all GET handler splits the path and
 * dispatches on its first segment; unknown kinds fall through to the stored files. Every handler
 * thread and the test thread share one Shared object behind a mutex, which records hits, targets,
 * body bytes written and responses finished. Stalled handlers sleep on its condition variable
 * until releaseStalls or the destructor wakes them.
 */
#include "support/http_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "dovo/xPackFormat.h"

namespace qoztest {

// State shared by handler threads, the logger and the test; every field is read and written only
// under mutex. It is held by shared_ptr and each handler lambda captures a copy.
struct HttpTestServer::Shared {
    std::mutex mutex;
    std::condition_variable released;
    // Once set it is never cleared, so every stall reached after releaseStalls returns at once.
    bool stallsReleased = false;
    bool stopping = false;
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> types;  // content type of a file, when not the default
    // Statuses by file name; a name found here is answered with its status even when a file of
    // that name exists.
    std::map<std::string, int> statuses;
    std::map<std::string, int> hits;
    std::vector<std::string> targets;
    std::map<std::string, uint64_t> written;  // body bytes handed to the sockets, by path
    std::map<std::string, int> answered;      // responses written to their end, by path

    // Waits until the stalls are released or the server stops (at most a minute, so a
    // forgotten stall never hangs a test run).
    void waitForRelease() {
        std::unique_lock<std::mutex> lock(mutex);
        // The wait returns when the predicate holds or the minute runs out, and the caller cannot
        // tell which; callers that must stop check stopped() themselves.
        released.wait_for(lock, std::chrono::seconds(60),
                          [this] { return stallsReleased || stopping; });
    }
    void countWritten(const std::string& path, uint64_t n) {
        std::lock_guard<std::mutex> lock(mutex);
        written[path] += n;
    }
    bool stopped() {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping;
    }
};

namespace {

constexpr size_t kPeriod = 65536;  // bodyByte repeats with this period

const std::vector<uint8_t>& patternBlock() {
    // One whole period of the pattern is built on first use, so writers send slices of it instead
    // of computing each byte.
    static const std::vector<uint8_t> block = [] {
        std::vector<uint8_t> b(kPeriod);
        for (size_t i = 0; i < kPeriod; ++i) b[i] = HttpTestServer::bodyByte(i);
        return b;
    }();
    return block;
}

// Where a body's bytes are counted once the sink has taken them.
struct Tally {
    // Both are references: path points at the path string copied into the provider lambda, which
    // lives for that call.
    HttpTestServer::Shared& shared;
    const std::string& path;
};

// Writes body bytes [offset, offset + n) to the sink in pieces.
bool writePattern(httplib::DataSink& sink, uint64_t offset, uint64_t n, const Tally& tally) {
    const auto& block = patternBlock();
    while (n > 0) {
        // The slice never crosses the end of the block. For example, offset 65000 with n 2000
        // sends 536 bytes from position 65000, then 1464 bytes from position 0.
        const size_t at = size_t(offset % kPeriod);
        const size_t piece = size_t(std::min<uint64_t>(n, kPeriod - at));
        if (!sink.write(reinterpret_cast<const char*>(block.data() + at), piece)) return false;
        tally.shared.countWritten(tally.path, piece);
        offset += piece;
        n -= piece;
    }
    return true;
}

// Writes body bytes [offset, offset + n) of an endless body: bodyByte(i), or, when
// announced is not 0, the same behind a package header that announces that total size.
bool writeEndless(httplib::DataSink& sink, uint64_t offset, uint64_t n, uint32_t announced,
                  const Tally& tally) {
    // The header replaces the first body bytes rather than coming before them, so a byte at
    // position i past the header is still bodyByte(i), as in packageBody. A call starting inside
    // the header sends only the rest of it first. For example, offset 2 sends header bytes from 2
    // onwards, then the pattern.
    if (announced && offset < kPackHeaderSize) {
        PackHeader h;
        h.reset();
        h.totalSize = announced;
        const char* bytes = reinterpret_cast<const char*>(&h);
        const uint64_t piece = std::min<uint64_t>(n, kPackHeaderSize - offset);
        if (!sink.write(bytes + offset, size_t(piece))) return false;
        tally.shared.countWritten(tally.path, piece);
        offset += piece;
        n -= piece;
    }
    // Once the header is written, offset has reached the header's end, so the pattern continues at
    // that position.
    return writePattern(sink, offset, n, tally);
}

// Splits the path after its leading slash: "/size/10" gives {"size", "10"}, "/" gives {""}, a
// trailing slash adds an empty last piece, and an empty path gives none.
std::vector<std::string> pieces(const std::string& path) {
    std::vector<std::string> out;
    size_t start = 1;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

// An empty piece counts as 0. Text that is not a number makes stoull throw, and the handler turns
// that into status 400.
uint64_t number(const std::string& s) { return s.empty() ? 0 : std::stoull(s); }

} // namespace


std::string HttpTestServer::body(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(bodyByte(i));
    return s;
}

std::string HttpTestServer::packageBody(uint32_t n) {
    // A body shorter than the header is lengthened to the header's size, but the header still
    // announces n. For example, packageBody(10) has kPackHeaderSize bytes and a header saying 10.
    std::string s = body(n < kPackHeaderSize ? kPackHeaderSize : n);
    PackHeader h;
    h.reset();
    h.totalSize = n;
    std::memcpy(s.data(), &h, sizeof h);
    return s;
}

HttpTestServer::HttpTestServer()
    : server_(std::make_unique<httplib::Server>()), shared_(std::make_shared<Shared>()) {
    // One thread per open connection (keep-alive holds one), with room for stalls.
    server_->new_task_queue = [] { return new httplib::ThreadPool(48); };
    server_->set_keep_alive_timeout(5);
    // Clients that read slowly (rate limits, stalls under test) must not be cut off.
    server_->set_write_timeout(120);
    server_->set_read_timeout(120);
    server_->Get(".*", [shared = shared_](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            // Every GET is counted here before dispatch, including kinds that fail and names that
            // end in 404.
            ++shared->hits[req.path];
            shared->targets.push_back(req.target);
        }
        const std::vector<std::string> p = pieces(req.path);
        const std::string kind = p.empty() ? std::string() : p[0];
        try {
            if (kind == "size" && p.size() == 2) {
                const uint64_t n = number(p[1]);
                res.set_content_provider(
                    size_t(n), "application/octet-stream",
                    [shared, path = req.path](size_t offset, size_t length, httplib::DataSink& sink) {
                        // At most one mebibyte is sent per call; the library calls again with the
                        // next offset until the announced length has gone.
                        return writePattern(sink, offset, std::min<size_t>(length, 1 << 20),
                                            Tally{*shared, path});
                    });
                return;
            }
            if (kind == "pack" && p.size() == 2) {
                // Streamed, so that bodies of many megabytes are never held whole.
                const uint32_t total = uint32_t(number(p[1]));
                res.set_content_provider(
                    std::max<size_t>(total, kPackHeaderSize), "application/octet-stream",
                    [shared, total, path = req.path](size_t offset, size_t length, httplib::DataSink& sink) {
                        return writeEndless(sink, offset, std::min<size_t>(length, 1 << 20), total,
                                            Tally{*shared, path});
                    });
                return;
            }
            if (kind == "status" && p.size() == 2) {
                res.status = int(number(p[1]));
                res.set_content("status " + p[1], "text/plain");
                return;
            }
            if (kind == "redirect") {
                // Any path whose first piece is "redirect" goes to /size/10, whatever follows.
                res.set_redirect("/size/10");
                return;
            }
            if (kind == "stall-headers") {
                shared->waitForRelease();
                res.set_content("late", "text/plain");
                return;
            }
            if ((kind == "stall-body" || kind == "drop") && p.size() == 3) {
                const uint64_t n = number(p[1]);
                const uint64_t k = number(p[2]);
                const bool stall = kind == "stall-body";
                res.set_content_provider(
                    size_t(n), "application/octet-stream",
                    [shared, k, stall, path = req.path](size_t offset, size_t, httplib::DataSink& sink) {
                        // The first k bytes go out in one call; a later call at or past k ends the
                        // connection with the announced n not reached. stall-body first waits for
                        // release, while drop cuts at once.
                        if (offset < k) return writePattern(sink, offset, k - offset, Tally{*shared, path});
                        if (stall) shared->waitForRelease();
                        return false;  // cut the connection short
                    });
                return;
            }
            if (kind == "hold-body" && p.size() == 3) {
                const uint64_t n = number(p[1]);
                const uint64_t k = number(p[2]);
                res.set_content_provider(
                    size_t(n), "application/octet-stream",
                    [shared, k, path = req.path](size_t offset, size_t length, httplib::DataSink& sink) {
                        if (offset < k)
                            return writePattern(sink, offset, std::min<uint64_t>(k - offset, length),
                                                Tally{*shared, path});
                        // The first k bytes are sent, then the body waits for release and
                        // continues to its full length, unless the server is stopping.
                        shared->waitForRelease();
                        if (shared->stopped()) return false;
                        return writePattern(sink, offset, length, Tally{*shared, path});
                    });
                return;
            }
            if ((kind == "endless" || kind == "endless-chunked") && p.size() == 2) {
                const uint32_t announced = uint32_t(number(p[1]));
                // With no length announced, each call sends one period and the body only ends when
                // the server stops. The endless kind writes it raw, endless-chunked writes it in
                // chunked encoding.
                auto provider = [shared, announced, path = req.path](size_t offset, httplib::DataSink& sink) {
                    if (shared->stopped()) return false;
                    return writeEndless(sink, offset, kPeriod, announced, Tally{*shared, path});
                };
                if (kind == "endless")
                    res.set_content_provider("application/octet-stream", provider);
                else
                    res.set_chunked_content_provider("application/octet-stream", provider);
                return;
            }
            if (kind == "huge-length" && p.size() == 3) {
                const uint64_t n = number(p[1]);
                const uint32_t announced = uint32_t(number(p[2]));
                // The Content-Length comes from the path and is independent of the header's
                // announced size, so the two can disagree on purpose.
                res.set_content_provider(
                    size_t(n), "application/octet-stream",
                    [shared, announced, path = req.path](size_t offset, size_t length,
                                                          httplib::DataSink& sink) {
                        if (shared->stopped()) return false;
                        return writeEndless(sink, offset, std::min<size_t>(length, kPeriod),
                                            announced, Tally{*shared, path});
                    });
                return;
            }
            if (kind == "slow" && p.size() == 4) {
                const uint64_t n = number(p[1]);
                // k is at least 1, so a zero in the path cannot stop the body from moving. Every
                // call after the first sleeps ms before its k bytes; n 10 with k 3 takes four
                // calls and three sleeps.
                const uint64_t k = std::max<uint64_t>(1, number(p[2]));
                const uint64_t ms = number(p[3]);
                res.set_content_provider(
                    size_t(n), "application/octet-stream",
                    [shared, k, ms, path = req.path](size_t offset, size_t length, httplib::DataSink& sink) {
                        if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                        if (shared->stopped()) return false;
                        return writePattern(sink, offset, std::min<uint64_t>(k, length),
                                            Tally{*shared, path});
                    });
                return;
            }
        } catch (const std::exception&) {
            res.status = 400;
            return;
        }
        std::lock_guard<std::mutex> lock(shared->mutex);
        // Stored names have no leading slash; the lock stays held while the stored body is copied
        // into the response.
        const std::string name = req.path.substr(1);
        auto status = shared->statuses.find(name);
        if (status != shared->statuses.end()) {
            res.status = status->second;
            res.set_content("status", "text/plain");
            return;
        }
        auto file = shared->files.find(name);
        if (file == shared->files.end()) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        auto type = shared->types.find(name);
        // The stored type of a name is kept when putFile later replaces its body.
        res.set_content(file->second,
                        type == shared->types.end() ? "application/octet-stream" : type->second.c_str());
    });
    // Called once a response has been written to its end (or cut off): a body written
    // whole is counted here, one from a provider as its pieces go out.
    server_->set_logger([shared = shared_](const httplib::Request& req, const httplib::Response& res) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        ++shared->answered[req.path];
        // A provider's body is left empty in res.body, so this adds nothing for it and its bytes
        // are only counted by Tally.
        if (req.method != "HEAD") shared->written[req.path] += res.body.size();
    });
    // cpp-httplib listens with a backlog of 5: a burst of more connections than that
    // loses SYNs, and the client's retransmission costs a second. Keep the listening
    // socket and widen its backlog once bound.
    int listening = -1;
    // The callback runs while the socket is bound, before bind_to_any_port returns, so the
    // reference to the local variable is still valid when it is used.
    server_->set_socket_options([&listening](socket_t s) {
        int yes = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listening = s;
    });
    const int port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("test HTTP server: cannot bind 127.0.0.1");
    // Calling listen again on a socket that is already listening changes only its backlog.
    if (listening >= 0) ::listen(listening, 256);
    port_ = uint16_t(port);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // This gives the server up to about a second to start running; the constructor returns even if
    // it has not.
    for (int i = 0; i < 500 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

HttpTestServer::~HttpTestServer() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // stopping is set under the lock before notifying, so a stalled handler that checks its
        // predicate cannot miss it. Waking the stalls before stop() lets their threads finish, and
        // the pool can then be joined.
        shared_->stopping = true;
    }
    shared_->released.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string HttpTestServer::url(const std::string& path) const {
    // The path is appended after a slash, so callers pass it without a leading one.
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

void HttpTestServer::putFile(const std::string& name, std::string body) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->files[name] = std::move(body);
}

void HttpTestServer::putPage(const std::string& name, std::string body, const std::string& contentType) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->files[name] = std::move(body);
    shared_->types[name] = contentType;
}

void HttpTestServer::putStatus(const std::string& name, int status) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->statuses[name] = status;
}

void HttpTestServer::clearStatus(const std::string& name) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->statuses.erase(name);
}

int HttpTestServer::hits(const std::string& path) const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    auto it = shared_->hits.find(path);
    return it == shared_->hits.end() ? 0 : it->second;
}

uint64_t HttpTestServer::bytesWritten(const std::string& path) const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    auto it = shared_->written.find(path);
    return it == shared_->written.end() ? 0 : it->second;
}

int HttpTestServer::answered(const std::string& path) const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    auto it = shared_->answered.find(path);
    return it == shared_->answered.end() ? 0 : it->second;
}

// The condition is called with no lock held, so it may call hits, answered or bytesWritten. It is
// checked every millisecond for up to a minute, and the result is false if it never held.
bool HttpTestServer::waitFor(const std::function<bool()>& condition) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<std::string> HttpTestServer::targets() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // A copy of every request target, query included, in the order the handler saw them.
    return shared_->targets;
}

int HttpTestServer::totalRequests() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // Counts every GET the handler has seen, including those answered with 404 or 400.
    return int(shared_->targets.size());
}

void HttpTestServer::releaseStalls() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stallsReleased = true;
    }
    shared_->released.notify_all();
}

} // namespace qoztest
