// Stand-in for the update, resource and login servers (tests and the demo), on
// 127.0.0.1 over cpp-httplib.
//
//   update_server --root DIR [options]
//     --root DIR            serve the files of DIR (a system path; a folder that
//                           exists) at their relative paths; a query ("?" + MD5) is
//                           ignored
//     --port N              listen on N (default 0: a free port)
//     --fault PATH=KIND     answer the file PATH (as served, e.g. "res/b.spk") with
//                           KIND: 404, 500, stall (headers, half the body, then
//                           nothing for 60 s), drop (half the body, then the
//                           connection closes), truncated (a shorter body that says
//                           so), wrong (the body with bytes changed), slow (the whole
//                           body in 40 pieces 100 ms apart, about 4 s); may repeat
//     --refuse-login N      the first N loads of the login page answer 503
//     --channel NAME        login block: channel (default "op1")
//     --cdn URL             login block: cdn_url (default this server's "res/")
//     --server-name NAME    login block: server_name (default "zone1")
//     --hosts LIST          login block: host_list (default "127.0.0.1:7000")
//     --data TEXT           login block: data (default "demotoken|1234567890123|42")
//     --demo-user NAME      the login form comes filled in with this user
//
// Login site: "/login" (and "/reg") show a form that posts the user name to
// "/login_for_tarvex_pc_client"; its answer page holds the login block between
// "<vx_vx_vx>" and "</vx_vx_vx>". The form's fields sit at fixed places of the page
// (user at (20, 20), password at (20, 60), the button at (20, 100), 120 x 36) so that
// a test or the demo can click them. The page reports what happens on it with requests
// of "/page-event" (answered 204): "?ready" once loaded, "?focus=user" (or "password")
// when a field takes the focus, and "?user=TEXT" (or "password=TEXT") with a field's
// whole text, URL-encoded, after each change. It prints "READY <port>" once listening,
// then one line per request: "REQ <method> <target> <status>".
#include <httplib.h>

#include <dirent.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/tool_args.h"

namespace {

struct Options {
    std::string root;
    int port = 0;
    std::map<std::string, std::string> faults;
    int refuseLogin = 0;
    std::string channel = "op1";
    std::string cdn;
    std::string serverName = "zone1";
    std::string hosts = "127.0.0.1:7000";
    std::string data = "demotoken|1234567890123|42";
    std::string demoUser;
};

const ToolArgs args("update_server",
                    "usage: update_server --root DIR [--port N] [--fault PATH=KIND]... [--refuse-login N]\n"
                    "       [--channel NAME] [--cdn URL] [--server-name NAME] [--hosts LIST]\n"
                    "       [--data TEXT] [--demo-user NAME]  (see the head of tools/update_server.cpp)\n");

[[noreturn]] void usage(const std::string& why) { args.fail(why); }

Options parse(int argc, char** argv) {
    Options o;
    const std::vector<std::string> list(argv, argv + argc);
    for (size_t i = 1; i < list.size(); ++i) {
        const std::string& a = list[i];
        auto value = [&]() -> const std::string& { return args.value(list, i); };
        if (a == "--root") o.root = value();
        else if (a == "--port") o.port = args.port(value(), a, true);
        else if (a == "--fault") {
            const std::string v = value();
            const size_t eq = v.rfind('=');
            if (eq == std::string::npos) usage("--fault wants PATH=KIND");
            static const char* const kinds[] = {"404", "500", "stall", "drop", "truncated", "wrong", "slow"};
            const std::string kind = v.substr(eq + 1);
            bool known = false;
            for (const char* k : kinds) known |= kind == k;
            if (!known) usage("--fault: unknown kind \"" + kind + "\" (404, 500, stall, drop, truncated, wrong, slow)");
            o.faults[v.substr(0, eq)] = kind;
        } else if (a == "--refuse-login") o.refuseLogin = int(args.number(value(), a, 0, 1000000));
        else if (a == "--channel") o.channel = value();
        else if (a == "--cdn") o.cdn = value();
        else if (a == "--server-name") o.serverName = value();
        else if (a == "--hosts") o.hosts = value();
        else if (a == "--data") o.data = value();
        else if (a == "--demo-user") o.demoUser = value();
        else usage("unknown option " + a);
    }
    if (o.root.empty()) usage("--root is required");
    // A root that is missing or no folder would serve nothing but 404s.
    if (DIR* d = opendir(o.root.c_str())) {
        closedir(d);
    } else {
        std::fprintf(stderr, "update_server: cannot serve --root %s: %s\n", o.root.c_str(), std::strerror(errno));
        std::exit(1);
    }
    return o;
}

bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// A served path that stays inside the root: no "..", no empty part, no backslash.
bool safePath(const std::string& path) {
    if (path.empty() || path.find('\\') != std::string::npos) return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        const std::string part = path.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = slash + 1;
    }
    return true;
}

std::string escapeHtml(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

std::string loginForm(const Options& o) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Brennic login</title></head>"
           "<body style=\"margin:0;background:#fff;font-family:sans-serif\">"
           "<form id=\"login\" method=\"post\" action=\"/login_for_tarvex_pc_client\">"
           "<input id=\"user\" name=\"user\" placeholder=\"user\" value=\"" + escapeHtml(o.demoUser) + "\" "
           "style=\"position:absolute;left:20px;top:20px;width:200px;height:28px\">"
           "<input id=\"password\" name=\"password\" type=\"password\" placeholder=\"password\" value=\"" +
           std::string(o.demoUser.empty() ? "" : "demo") + "\" "
           "style=\"position:absolute;left:20px;top:60px;width:200px;height:28px\">"
           "<button id=\"go\" type=\"submit\" "
           "style=\"position:absolute;left:20px;top:100px;width:120px;height:36px\">Login</button>"
           "</form>"
           // What happens on the page, for tests and the demo to wait on.
           "<script>"
           "function report(what){fetch('/page-event?'+what,{cache:'no-store'}).catch(function(){});}"
           "['user','password'].forEach(function(id){var f=document.getElementById(id);"
           "f.addEventListener('focus',function(){report('focus='+id);});"
           "f.addEventListener('input',function(){report(id+'='+encodeURIComponent(f.value));});});"
           "window.addEventListener('load',function(){report('ready');});"
           "</script></body></html>";
}

} // namespace

int main(int argc, char** argv) {
    args.helpIfAsked(argc, argv);
    const Options o = parse(argc, argv);
    httplib::Server server;
    std::mutex mutex;
    std::atomic<int> loginLoads{0};
    int port = 0;

    server.set_logger([&](const httplib::Request& req, const httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex);
        std::printf("REQ %s %s %d\n", req.method.c_str(), req.target.c_str(), res.status);
        std::fflush(stdout);
    });

    auto loginPage = [&](const httplib::Request&, httplib::Response& res) {
        if (loginLoads++ < o.refuseLogin) {
            res.status = 503;
            res.set_content("busy", "text/plain");
            return;
        }
        res.set_content(loginForm(o), "text/html; charset=utf-8");
    };
    server.Get("/login", loginPage);
    server.Get("/reg", loginPage);

    auto answer = [&](const httplib::Request& req, httplib::Response& res) {
        std::string user = req.has_param("user") ? req.get_param_value("user") : "";
        if (user.empty()) user = "player";
        const std::string cdn = o.cdn.empty() ? "http://127.0.0.1:" + std::to_string(port) + "/res/" : o.cdn;
        const std::string block = "\nchannel=" + o.channel + "\ncdn_url=" + cdn + "\nserver_name=" +
                                  o.serverName + "\nuser=" + user + "\nhost_list=" + o.hosts +
                                  "\ndata=" + o.data + "\n";
        res.set_content("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Welcome</title></head>"
                        "<body>Welcome, " + escapeHtml(user) + "<div style=\"display:none\"><vx_vx_vx>" +
                            block + "</vx_vx_vx></div></body></html>",
                        "text/html; charset=utf-8");
    };
    // The login page's reports (see loginForm): only their request lines matter.
    server.Get("/page-event", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });

    server.Get("/login_for_tarvex_pc_client", answer);
    server.Post("/login_for_tarvex_pc_client", answer);

    server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string path = req.path.substr(1);
        std::string body;
        if (!safePath(path) || !readFile(o.root + "/" + path, body)) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        auto fault = o.faults.find(path);
        const std::string kind = fault == o.faults.end() ? "" : fault->second;
        if (kind == "404" || kind == "500") {
            res.status = std::atoi(kind.c_str());
            res.set_content("fault " + kind, "text/plain");
        } else if (kind == "truncated") {
            res.set_content(body.substr(0, body.size() / 2), "application/octet-stream");
        } else if (kind == "wrong") {
            for (size_t i = body.size() / 3; i < body.size(); i += 97) body[i] = char(body[i] ^ 0x5A);
            res.set_content(body, "application/octet-stream");
        } else if (kind == "stall" || kind == "drop") {
            const bool stall = kind == "stall";
            res.set_content_provider(body.size(), "application/octet-stream",
                                     [body, stall](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0) return sink.write(body.data(), body.size() / 2);
                                         if (stall) std::this_thread::sleep_for(std::chrono::seconds(60));
                                         return false;
                                     });
        } else if (kind == "slow") {
            res.set_content_provider(body.size(), "application/octet-stream",
                                     [body](size_t offset, size_t, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                         const size_t piece = (body.size() + 39) / 40;
                                         const size_t n = std::min(piece, body.size() - offset);
                                         return sink.write(body.data() + offset, n);
                                     });
        } else {
            res.set_content(body, "application/octet-stream");
        }
    });

    // Only SO_REUSEADDR (a port left in TIME_WAIT by an earlier run is taken again):
    // the library's default adds SO_REUSEPORT, with which a second server binds a port
    // another one listens on and the two split the connections between them.
    server.set_socket_options([](socket_t sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // The port printed is the one listened on: the one asked for (checked to be a
    // port above), or the free one the system chose.
    errno = 0;
    port = o.port ? (server.bind_to_port("127.0.0.1", o.port) ? o.port : -1)
                  : server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        const int error = errno;
        std::fprintf(stderr, "update_server: cannot listen on 127.0.0.1:%d: %s\n", o.port,
                     error ? std::strerror(error) : "in use?");
        return 1;
    }
    std::printf("READY %d\n", port);
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}
