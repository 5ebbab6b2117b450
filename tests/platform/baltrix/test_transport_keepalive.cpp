// Kept connections and posts that must not be sent twice: a server that reads a request on a
// kept connection and then closes it without answering stands for one that closed an idle
// connection just as the request arrived, after reading it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/baltrix/baltrix.h"

namespace kvo {
namespace {

// Plain HTTP on 127.0.0.1, one thread per connection: the first request of each connection is
// answered and the connection kept; a later request on the same connection is read whole,
// then the connection is closed unanswered.
class DroppingServer {
public:
    DroppingServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Value initialisation leaves sin_port at 0, so bind picks a free port and tests running
        // side by side do not collide; getsockname reads the choice back below.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0)
            throw std::runtime_error("listen failed");
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last: listen has already succeeded, so a client can connect as soon as the
        // constructor returns, even before the first accept.
        thread_ = std::thread([this] { Serve(); });
    }
    ~DroppingServer() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
        // Serve alone appends to connections_, so it is joined before the vector is walked. Each
        // join here waits for Answer to end, and on a connection still kept that takes the client
        // closing its side.
        for (std::thread& connection : connections_) connection.join();
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ws"; }
    // The bodies of every request read, in order.
    std::vector<std::string> Bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }

private:
    void Serve() {
        while (!stop_) {
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            // A thread of its own lets a fresh connection be answered while a kept one still waits
            // in recv.
            connections_.emplace_back([this, connection] { Answer(connection); });
        }
    }

    void Answer(int connection) {
        std::string buffer;
        for (int request = 0;; ++request) {
            std::string body;
            if (!ReadRequest(connection, buffer, body)) break;
            {
                // Recorded before the reply goes out, so a test that has its answer already finds
                // the body in Bodies().
                std::lock_guard lock(mutex_);
                bodies_.push_back(body);
            }
            if (request > 0) break;
            const std::string answer = "<ok/>";
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"
                                      "Content-Length: " + std::to_string(answer.size()) +
                                      "\r\n\r\n" + answer;
            if (::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
        }
        ::close(connection);
    }

    static bool ReadRequest(int connection, std::string& buffer, std::string& body) {
        size_t headerEnd;
        while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!Receive(connection, buffer)) return false;
        size_t length = 0;
        const size_t at = buffer.find("Content-Length:");
        // 15 is the length of "Content-Length:"; stoul skips the space and stops at the line end.
        // For "<lote>1</lote>" it yields 14, so the request ends at headerEnd + 4 + 14. Without
        // the header the body counts as empty.
        if (at != std::string::npos && at < headerEnd) length = std::stoul(buffer.substr(at + 15));
        while (buffer.size() < headerEnd + 4 + length)
            if (!Receive(connection, buffer)) return false;
        body = buffer.substr(headerEnd + 4, length);
        // Bytes past this request stay in the buffer for the next call.
        buffer.erase(0, headerEnd + 4 + length);
        return true;
    }

    static bool Receive(int connection, std::string& buffer) {
        char chunk[4096];
        const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> connections_;
    std::mutex mutex_;
    std::vector<std::string> bodies_;
};

std::string Post(TkvoBaltrix& baltrix, const std::string& url, const std::string& body,
                 bool repeatable) {
    return baltrix.PostSOAP(url, body, "", "", "", repeatable);
}

TEST(BaltrixKeepAlive, ABatchGoesOverAFreshConnectionAndReachesTheServerOnce) {
    // Declared before baltrix so that it is destroyed after it: the server's destructor waits for
    // connections the client may still hold.
    DroppingServer server;
    TkvoBaltrix baltrix;
    baltrix.Http().TimeOutMs = 10'000;
    EXPECT_EQ(Post(baltrix, server.Url(), "<lote>1</lote>", false), "<ok/>");
    // Over the kept connection this post would be request 1, recorded and then dropped. An answer
    // together with a single copy of batch 2 in Bodies() shows that it went over a new connection.
    EXPECT_EQ(Post(baltrix, server.Url(), "<lote>2</lote>", false), "<ok/>");
    EXPECT_EQ(server.Bodies(), (std::vector<std::string>{"<lote>1</lote>", "<lote>2</lote>"}));
}

TEST(BaltrixKeepAlive, AQueryOverAKeptConnectionThatClosesIsSentOnceMore) {
    DroppingServer server;
    TkvoBaltrix baltrix;
    baltrix.Http().TimeOutMs = 10'000;
    EXPECT_EQ(Post(baltrix, server.Url(), "<consulta>1</consulta>", true), "<ok/>");
    // Request 1 on the kept connection is recorded and closed unanswered, then the repeat is
    // request 0 of a new connection, recorded again and answered. Hence three bodies for two
    // posts.
    EXPECT_EQ(Post(baltrix, server.Url(), "<consulta>2</consulta>", true), "<ok/>");
    EXPECT_EQ(server.Bodies(), (std::vector<std::string>{"<consulta>1</consulta>",
                                                         "<consulta>2</consulta>",
                                                         "<consulta>2</consulta>"}));
}

}  // namespace
}  // namespace kvo
