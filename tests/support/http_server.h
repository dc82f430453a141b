// A real HTTP server on 127.0.0.1 for tests and benchmarks (cpp-httplib on its own
// threads), listening on a free port chosen by the system. Besides files put in by the
// test it answers these paths (N, K, C, MS are decimal numbers):
//   /size/N            N bytes of bodyByte(i)
//   /pack/N            N bytes shaped like a package: its header magic and total size N
//                      (N >= 44), the rest bodyByte(i)
//   /status/C          status C with a short body
//   /redirect          302 to /size/10
//   /stall-headers     sends nothing until releaseStalls() or the server stops
//   /stall-body/N/K    headers for N bytes, K of them, then nothing until released
//   /hold-body/N/K     headers for N bytes, K of them, then nothing until released, then
//                      the rest: a healthy transfer with a pause the test decides
//   /drop/N/K          headers for N bytes, K of them, then the connection is closed
//   /slow/N/K/MS       N bytes in pieces of K bytes, MS milliseconds apart (an extension
//                      after MS, as in /slow/400/20/30.spk, is ignored)
//   /endless/P         a body that never ends, without a length (the connection would
//                      mark its end); P = 0: bodyByte(i), else shaped like a package
//                      whose header announces P bytes
//   /endless-chunked/P the same in chunked transfer encoding
//   /huge-length/N/P   "Content-Length: N" (may pass 4 GiB) with a body that never
//                      reaches it; P as for /endless
// Any other path is looked up among the files (the decoded path without its leading
// '/'); a missing one gets 404. Every request is recorded with its raw target.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib { class Server; }

namespace qoztest {

class HttpTestServer {
public:
    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>/" followed by path.
    std::string url(const std::string& path = "") const;

    // Serves body with status 200 at "/" + name (name as the decoded path sees it).
    void putFile(const std::string& name, std::string body);
    // Serves body with status 200 and the content type (a page for a browser).
    void putPage(const std::string& name, std::string body, const std::string& contentType);
    // Answers "/" + name with this status and a short body.
    void putStatus(const std::string& name, int status);
    // Answers "/" + name from the files again.
    void clearStatus(const std::string& name);

    // Requests whose decoded path is path (e.g. "/size/10").
    int hits(const std::string& path) const;
    // Body bytes handed to the sockets for requests whose decoded path is path, summed
    // over those requests: a generated body counts as its pieces go out, any other once
    // its response is written. Handed over means queued in the kernel for the client.
    uint64_t bytesWritten(const std::string& path) const;
    // Responses for that path written to their end (or cut off).
    int answered(const std::string& path) const;
    // Polls condition until it holds; false when it does not within a minute.
    bool waitFor(const std::function<bool()>& condition) const;
    // Raw request targets (path and query as sent), in arrival order.
    std::vector<std::string> targets() const;
    int totalRequests() const;

    // Lets every stalled request go on (a stalled body is then cut off, a held one
    // finishes).
    void releaseStalls();

    // Byte i of the generated bodies.
    static uint8_t bodyByte(uint64_t i) { return uint8_t((i * 131u + (i >> 8) * 7u) & 0xFF); }
    static std::string body(size_t n);
    // A package-shaped body of n bytes (n >= 44).
    static std::string packageBody(uint32_t n);

    struct Shared;  // the state the request handlers share (http_server.cpp)

private:
    void serve();

    std::unique_ptr<httplib::Server> server_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    uint16_t port_ = 0;
};

} // namespace qoztest
