// Debian's Chromium, headless, driven over the DevTools protocol on its own WebSocket: one page
// to open, evaluate script in, click and type into, and take screenshots of. The browser is
// found on PATH (or in $EV40_CHROMIUM), started with a new empty profile and the flags that
// keep it off the network; --no-sandbox only when running as root, where it will not start
// otherwise. trouble() says why, when no browser could be started.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "front/serve/json_value.h"
#include "websocket_client.h"

namespace ev40::testing {

inline std::string find_chromium()
{
    if (const char* chosen = std::getenv("EV40_CHROMIUM"); chosen && *chosen) return chosen;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        for (const char* name : {"chromium", "chromium-browser"})
            if (access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    return "";
}

inline std::vector<uint8_t> base64_decode(const std::string& text)
{
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        int v = -1;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        if (v < 0) continue;
        bits = bits << 6 | uint32_t(v);
        if ((count += 6) >= 8) {
            count -= 8;
            out.push_back(uint8_t(bits >> count));
        }
    }
    return out;
}

class HeadlessBrowser {
public:
    HeadlessBrowser()
    {
        const std::string chromium = find_chromium();
        if (chromium.empty()) {
            trouble_ = "no chromium on PATH (scripts/setup installs Debian's)";
            return;
        }
        // A directory of each browser's own: a browser's helpers may still be writing to the last
        // one's profile as it is removed.
        static int browsers = 0;
        dir_ = std::filesystem::temp_directory_path() /
               ("ev40_chromium_" + std::to_string(getpid()) + "_" + std::to_string(++browsers));
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        std::filesystem::create_directories(dir_ / "profile");
        const std::string log = (dir_ / "chromium.log").string();
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);  // its renderer and helpers with it, so that they end together
            if (!freopen("/dev/null", "w", stdout) || !freopen(log.c_str(), "w", stderr)) _exit(126);
            std::vector<std::string> args = {chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                             "--disable-background-networking", "--disable-component-update",
                                             "--disable-sync", "--user-data-dir=" + (dir_ / "profile").string(),
                                             "--remote-debugging-port=0", "--window-size=1100,1000", "about:blank"};
            if (geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(chromium.c_str(), argv.data());
            _exit(127);
        }
        setpgid(pid_, pid_);  // here too, so that the group exists whichever runs first
        const std::string endpoint = wait_for_endpoint(log);
        if (endpoint.empty()) {
            trouble_ = "chromium did not start: " + last_lines(log);
            return;
        }
        // ws://127.0.0.1:PORT/devtools/browser/ID
        const size_t colon = endpoint.find(':', 5), slash = endpoint.find('/', colon);
        socket_ = WebSocketClient::open(uint16_t(std::stoi(endpoint.substr(colon + 1))), endpoint.substr(slash), "");
        if (!socket_) {
            trouble_ = "cannot reach chromium's DevTools at " + endpoint;
            return;
        }
        try {
            const JsonValue target = call("Target.createTarget", R"({"url":"about:blank"})", false);
            const JsonValue attached = call("Target.attachToTarget",
                                            "{\"targetId\":" + json_quote_bytes(target.find("targetId")->string) +
                                                ",\"flatten\":true}",
                                            false);
            session_ = attached.find("sessionId")->string;
        } catch (const std::exception& e) {
            trouble_ = std::string("chromium would not open a page: ") + e.what();
        }
    }
    ~HeadlessBrowser()
    {
        socket_.reset();
        if (pid_ > 0) {
            kill(-pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;  // a helper still closing its files leaves a few behind in /tmp
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    HeadlessBrowser(const HeadlessBrowser&) = delete;
    HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

    const std::string& trouble() const { return trouble_; }
    const std::filesystem::path& dir() const { return dir_; }

    // A DevTools command to the page (or to the browser) and its result; throws on an error.
    JsonValue call(const std::string& method, const std::string& params = "{}", bool to_page = true)
    {
        const int id = ++last_id_;
        std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":" + json_quote_bytes(method) +
                              ",\"params\":" + params;
        if (to_page) message += ",\"sessionId\":" + json_quote_bytes(session_);
        if (!socket_->send_text(message + "}")) throw std::runtime_error(method + ": the browser is gone");
        for (;;) {
            const std::optional<WebSocketClient::Message> reply = socket_->receive(60000);
            if (!reply) throw std::runtime_error(method + ": no answer from the browser");
            JsonValue v = parse_json(reply->data, 64);
            const JsonValue* reply_id = v.find("id");
            if (!reply_id || reply_id->number != id) continue;  // an event, or another reply
            if (const JsonValue* error = v.find("error"))
                throw std::runtime_error(method + ": " + error->find("message")->string);
            return *v.find("result");
        }
    }
    // The value of a script expression in the page (promises awaited).
    JsonValue evaluate(const std::string& expression)
    {
        const JsonValue r = call("Runtime.evaluate", "{\"expression\":" + json_quote_bytes(expression) +
                                                         ",\"returnByValue\":true,\"awaitPromise\":true}");
        if (const JsonValue* e = r.find("exceptionDetails"))
            throw std::runtime_error("script failed: " + (e->find("exception") && e->find("exception")->find("description")
                                                             ? e->find("exception")->find("description")->string
                                                             : e->find("text")->string));
        const JsonValue* value = r.find("result")->find("value");
        return value ? *value : JsonValue{};
    }
    // Until the expression is true, within the host time given (a bound for failures).
    bool wait_for(const std::string& expression, std::chrono::milliseconds within = std::chrono::seconds(60))
    {
        const auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            const JsonValue v = evaluate(expression);
            if (v.type == JsonValue::Type::Bool && v.boolean) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void open(const std::string& url)
    {
        call("Page.enable");
        call("Page.navigate", "{\"url\":" + json_quote_bytes(url) + "}");
    }
    void mouse(const char* type, double x, double y)
    {
        char params[160];
        std::snprintf(params, sizeof params, R"({"type":"%s","x":%.2f,"y":%.2f,"button":"left","buttons":%d,"clickCount":1})",
                      type, x, y, std::string(type) == "mouseReleased" ? 0 : 1);
        call("Input.dispatchMouseEvent", params);
    }
    void key(const std::string& key, const std::string& text, int code = 0)
    {
        const std::string common = "\"key\":" + json_quote_bytes(key) + ",\"windowsVirtualKeyCode\":" + std::to_string(code);
        call("Input.dispatchKeyEvent", "{\"type\":\"keyDown\"," + common + ",\"text\":" + json_quote_bytes(text) + "}");
        call("Input.dispatchKeyEvent", "{\"type\":\"keyUp\"," + common + "}");
    }
    // The page as it shows, into a PNG file.
    void screenshot(const std::string& path)
    {
        const JsonValue shot = call("Page.captureScreenshot", R"({"format":"png"})");
        const std::vector<uint8_t> png = base64_decode(shot.find("data")->string);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    }

private:
    static std::string wait_for_endpoint(const std::string& log)
    {
        for (int i = 0; i < 300; ++i) {
            std::ifstream in(log);
            for (std::string line; std::getline(in, line);)
                if (const size_t at = line.find("DevTools listening on "); at != std::string::npos)
                    return line.substr(at + 22);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "";
    }
    static std::string last_lines(const std::string& log)
    {
        std::ifstream in(log);
        std::string line, last;
        while (std::getline(in, line))
            if (!line.empty()) last = line;
        return last.empty() ? "(nothing said)" : last;
    }

    pid_t pid_ = -1;
    std::filesystem::path dir_;
    std::unique_ptr<WebSocketClient> socket_;
    std::string session_;
    std::string trouble_;
    int last_id_ = 0;
};

}  // namespace ev40::testing
