#include "support/fake_smtp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "support/test_pki.h"

namespace kvo::testing {
namespace {

constexpr std::size_t kMaxLine = 64u << 10;
constexpr std::size_t kMaxRecipients = 100;
constexpr std::size_t kMaxSessions = 32;
// Counts the lines Run() takes as commands. Lines of a message body and answers to AUTH challenges
// are read elsewhere and do not count.
constexpr std::size_t kMaxCommands = 10'000;             // per session
constexpr std::chrono::minutes kMaxSessionTime{5};
// Upper bound on how long the accept loop waits before it looks at the stopping flag again, should
// the wake-up byte not arrive.
constexpr int kAcceptPollMs = 100;

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) ==
                      std::toupper(static_cast<unsigned char>(b));
           });
}

// White space is dropped first, then the length must be a multiple of four, so unpadded text gives
// nullopt. Empty input decodes to an empty string, not to nullopt.
std::optional<std::string> Base64Decode(std::string_view text) {
    std::string in;
    for (const char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) in += c;
    if (in.size() % 4 != 0) return std::nullopt;
    std::string out(in.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(in.data()),
                                  static_cast<int>(in.size()));
    if (n < 0) return std::nullopt;
    // The block decoder counts the padding as zero bytes.
    const auto padding = in.size() - in.find_last_not_of('=') - 1;
    // For "AGEAYg==" the decoder reports 6 bytes; two padding signs take off 2, leaving the 4 real
    // ones. Without this, a password would end in stray NUL bytes and never match.
    out.resize(static_cast<std::size_t>(n) - std::min<std::size_t>(padding, 2));
    return out;
}

// "<addr> PARAM=…" or "addr" -> addr; nullopt when brackets do not close.
std::optional<std::string> PathArgument(std::string_view arg) {
    while (!arg.empty() && arg.front() == ' ') arg.remove_prefix(1);
    // "<a@b> SIZE=10" has its closing bracket at index 4, so three characters from index 1 give
    // "a@b". "<>" gives an empty string, which Mail() accepts as a sender and Rcpt() refuses.
    if (!arg.empty() && arg.front() == '<') {
        const auto close = arg.find('>');
        if (close == std::string_view::npos) return std::nullopt;
        return std::string(arg.substr(1, close - 1));
    }
    return std::string(arg.substr(0, arg.find(' ')));
}

// Tries the text after each space as a parameter, so SIZE may stand anywhere behind the address. A
// missing SIZE and one that does not parse both give nullopt, and Mail() then applies no early
// limit.
std::optional<std::size_t> SizeParameter(std::string_view arg) {
    for (std::size_t pos = arg.find(' '); pos != std::string_view::npos;
         pos = arg.find(' ', pos + 1)) {
        const std::string_view param = arg.substr(pos + 1);
        if (StartsWithNoCase(param, "SIZE=")) {
            try {
                // For "SIZE=10 X" the space is at 7, so 7 - 5 = 2 digits are taken. With no space
                // the count is huge and substr stops at the end of the text.
                return std::stoull(std::string(param.substr(5, param.find(' ') - 5)));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

// Plain sends pass MSG_NOSIGNAL, but SSL_write has no such flag. With the signal blocked, writing
// to a closed TLS connection returns an error to the session instead of ending the test process.
void BlockSigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// What sessions share with the server object.
struct ServerState {
    explicit ServerState(FakeSmtp::Options o) : options(std::move(o)) {}
    FakeSmtp::Options options;
    // Set before the accept thread starts and only read afterwards, so sessions use it without the
    // mutex. Stays null when TLS is off.
    SSL_CTX* tlsContext = nullptr;
    // Guards messages and openSockets, which session threads, the accept thread and the test's own
    // thread all touch.
    std::mutex mutex;
    std::condition_variable messageArrived;
    std::vector<SmtpMessage> messages;
    // Descriptors of the running sessions, kept so that Stop() can shut them down. A descriptor
    // must leave the set before it is closed, or Stop() could hit an unrelated socket that was
    // given the same number.
    std::set<int> openSockets;
};

}  // namespace

struct FakeSmtp::Impl {
    ServerState state;
    // Initialized from state.options, so it has to stay declared after state.
    const TestPki& pki;
    int listenFd = -1;
    int wakeFds[2] = {-1, -1};  // Stop() writes to [1] to end the accept loop's poll at once
    int port = -1;
    std::thread acceptThread;
    std::atomic<bool> stopping{false};

    // The session thread sets done as its last step, so a join after seeing it hardly waits.
    struct Connection {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    // A list because each session thread holds a reference to its own element, which must not move
    // when others are added or erased. No lock is needed: Stop() touches it only after joining the
    // accept thread.
    std::list<Connection> connections;  // touched by the accept thread, then by Stop()

    explicit Impl(Options o)
        : state(std::move(o)),
          pki(state.options.pki ? *state.options.pki : TestPki::Shared()) {}
    // Also cleans up when the FakeSmtp constructor throws halfway, hence the checks for a null
    // context and for descriptors still at -1. No thread may be running by now.
    ~Impl() {
        if (state.tlsContext) SSL_CTX_free(state.tlsContext);
        for (const int fd : {listenFd, wakeFds[0], wakeFds[1]})
            if (fd >= 0) close(fd);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void AcceptLoop();
    void Reap();
    void Serve(int fd);
};

namespace {

// One SMTP session over one socket, plain or TLS.
class Session {
public:
    Session(ServerState& server, int fd) : server_(server), fd_(fd) {}
    // Needs the socket still open, since SSL_shutdown writes to it. Freeing the SSL object does
    // not close the descriptor; Serve() does that.
    ~Session() {
        if (ssl_) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Run();

private:
    using Tls = FakeSmtp::Tls;

    bool Send(std::string_view line);
    std::optional<std::string> ReadLine();
    bool StartTls();
    // True while the client still has to issue STARTTLS. Auth() and Mail() refuse on it, and EHLO
    // leaves AUTH out of its list.
    bool TlsRequiredButOff() const { return server_.options.tls == Tls::StartTlsRequired && !ssl_; }
    bool AuthOffered() const { return !server_.options.user.empty() && !TlsRequiredButOff(); }
    void ResetTransaction() { transaction_.reset(); }

    bool Ehlo(std::string_view arg, bool extended);
    bool Auth(std::string_view arg);
    bool Mail(std::string_view arg);
    bool Rcpt(std::string_view arg);
    bool Data();

    ServerState& server_;
    int fd_;
    SSL* ssl_ = nullptr;
    std::string pending_;  // received bytes not yet read as lines
    std::string helo_;
    std::string authUser_;
    // Holds a value from an accepted MAIL until the message is stored or dropped. RSET, EHLO, HELO
    // and STARTTLS drop it.
    std::optional<SmtpMessage> transaction_;
    // Starts at construction, so an implicit TLS handshake counts towards the session time.
    const std::chrono::steady_clock::time_point deadline_ =
        std::chrono::steady_clock::now() + kMaxSessionTime;
};

bool Session::Send(std::string_view line) {
    std::string out(line);
    out += "\r\n";
    std::size_t sent = 0;
    // Both calls may take only part of the data, so the loop goes on from where the last one
    // stopped. Zero or less means a closed connection, an error or the send time-out.
    while (sent < out.size()) {
        const auto rest = out.size() - sent;
        const long n = ssl_ ? SSL_write(ssl_, out.data() + sent, static_cast<int>(rest))
                            : send(fd_, out.data() + sent, rest, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// A line without its CR LF; nullopt at end of stream, time-out or an over-long line.
std::optional<std::string> Session::ReadLine() {
    for (;;) {
        // Buffered lines are served before the socket is read again, so commands that arrive
        // together in one packet are answered one by one and in order.
        if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        // Reached only when the buffer holds no complete line. As one read adds at most 4096
        // bytes, the buffer cannot grow beyond 65536 + 4096 = 69632 bytes.
        if (pending_.size() > kMaxLine) {
            Send("500 5.5.2 Line too long");
            return std::nullopt;
        }
        // Checked between reads, so a read that is already blocking can overrun the deadline by up
        // to the socket's read time-out.
        if (std::chrono::steady_clock::now() > deadline_) {
            Send("421 4.4.2 Session too long");
            return std::nullopt;
        }
        char buf[4096];
        const long n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return std::nullopt;
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

bool Session::StartTls() {
    // Bytes pipelined after STARTTLS belong to the plain session: dropped, never run as TLS.
    pending_.clear();
    // Once ssl_ is set, Send() and ReadLine() go through TLS. If the handshake fails the caller
    // ends the session, and the destructor frees the object.
    ssl_ = SSL_new(server_.tlsContext);
    return ssl_ && SSL_set_fd(ssl_, fd_) == 1 && SSL_accept(ssl_) == 1;
}

void Session::Run() {
    if (server_.options.tls == Tls::Implicit && !StartTls()) return;
    if (!Send("220 127.0.0.1 ESMTP test service ready")) return;
    for (std::size_t count = 0; count < kMaxCommands; ++count) {
        const auto line = ReadLine();
        if (!line) return;
        const std::string_view cmd = *line;
        const auto verbEnd = cmd.find(' ');
        const std::string_view arg =
            verbEnd == std::string_view::npos ? "" : cmd.substr(verbEnd + 1);
        // Requires the verb to end at a space or at the end of the line: "data" matches DATA,
        // "DATAX" does not.
        const auto is = [&](std::string_view verb) {
            return StartsWithNoCase(cmd, verb) &&
                   (cmd.size() == verb.size() || cmd[verb.size()] == ' ');
        };
        bool keepGoing = true;
        if (is("EHLO")) {
            keepGoing = Ehlo(arg, true);
        } else if (is("HELO")) {
            keepGoing = Ehlo(arg, false);
        } else if (is("STARTTLS")) {
            if (server_.options.tls != Tls::StartTls &&
                server_.options.tls != Tls::StartTlsRequired) {
                keepGoing = Send("502 5.5.1 STARTTLS not available");
            } else if (ssl_) {
                keepGoing = Send("503 5.5.1 TLS already active");
            } else {
                keepGoing = Send("220 2.0.0 Ready to start TLS") && StartTls();
                // What the client said in plain text no longer counts under TLS: it must send EHLO
                // again before MAIL, and authenticate again if a user is configured.
                helo_.clear();
                authUser_.clear();
                ResetTransaction();
            }
        } else if (is("AUTH")) {
            keepGoing = Auth(arg);
        } else if (StartsWithNoCase(cmd, "MAIL FROM:")) {
            // The prefix with its colon is 10 characters long, and "RCPT TO:" below is 8. What
            // follows may start with spaces, which PathArgument() skips.
            keepGoing = Mail(cmd.substr(10));
        } else if (StartsWithNoCase(cmd, "RCPT TO:")) {
            keepGoing = Rcpt(cmd.substr(8));
        } else if (is("DATA")) {
            keepGoing = Data();
        } else if (is("RSET")) {
            ResetTransaction();
            keepGoing = Send("250 2.0.0 Ok");
        } else if (is("NOOP")) {
            keepGoing = Send("250 2.0.0 Ok");
        } else if (is("QUIT")) {
            Send("221 2.0.0 Bye");
            return;
        } else {
            keepGoing = Send("500 5.5.2 Command not recognized");
        }
        if (!keepGoing) return;
    }
    Send("421 4.7.0 Too many commands");
}

// A repeated greeting drops an open transaction but keeps the login. STARTTLS and AUTH are listed
// only while they can still be used.
bool Session::Ehlo(std::string_view arg, bool extended) {
    if (arg.empty()) return Send("501 5.5.4 Syntax: EHLO hostname");
    helo_ = std::string(arg);
    ResetTransaction();
    if (!extended) return Send("250 127.0.0.1");
    std::vector<std::string> lines = {"127.0.0.1",
                                      "SIZE " + std::to_string(server_.options.maxMessageBytes),
                                      "8BITMIME"};
    if (!ssl_ && (server_.options.tls == Tls::StartTls ||
                  server_.options.tls == Tls::StartTlsRequired))
        lines.push_back("STARTTLS");
    if (AuthOffered() && authUser_.empty()) lines.push_back("AUTH PLAIN LOGIN");
    // SMTP marks every line of a reply but the last with a hyphen after the code; a client keeps
    // reading until it sees "250 " with a space.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!Send((i + 1 < lines.size() ? "250-" : "250 ") + lines[i])) return false;
    return true;
}

bool Session::Auth(std::string_view arg) {
    if (server_.options.user.empty()) return Send("502 5.5.1 AUTH not available");
    if (TlsRequiredButOff()) return Send("530 5.7.0 Must issue a STARTTLS command first");
    if (!authUser_.empty()) return Send("503 5.5.1 Already authenticated");
    const auto space = arg.find(' ');
    const std::string_view mechanism = arg.substr(0, space);
    const std::string_view initial = space == std::string_view::npos ? "" : arg.substr(space + 1);

    // Reads one client answer to a challenge; "*" cancels.
    bool cancelled = false;
    // Returns nullopt when the connection fails, which ends the session. A cancel still returns a
    // line, so callers must test cancelled before they use the answer.
    const auto answer = [&](const char* challenge) -> std::optional<std::string> {
        if (!Send(challenge)) return std::nullopt;
        auto line = ReadLine();
        if (line && *line == "*") cancelled = true;
        return line;
    };
    std::optional<std::string> user, password;
    // The prefix test plus the exact length of 5 amounts to a case-insensitive comparison of the
    // whole name.
    if (StartsWithNoCase(mechanism, "PLAIN") && mechanism.size() == 5) {
        auto encoded = initial.empty() ? answer("334 ") : std::string(initial);
        if (!encoded) return false;
        if (cancelled) return Send("501 5.7.0 Authentication cancelled");
        if (const auto decoded = Base64Decode(*encoded)) {
            // authorization identity NUL user NUL password
            const auto first = decoded->find('\0');
            // "AGEAYg==" decodes to NUL a NUL b: first is 0 and second is 2, so the user is "a"
            // and the password "b". With fewer than two NULs both stay empty and the 501 reply
            // below is sent.
            const auto second = first == std::string::npos ? first : decoded->find('\0', first + 1);
            if (second != std::string::npos) {
                user = decoded->substr(first + 1, second - first - 1);
                password = decoded->substr(second + 1);
            }
        }
    } else if (StartsWithNoCase(mechanism, "LOGIN") && mechanism.size() == 5) {
        // An initial response replaces only the first challenge; the password is always asked for
        // separately.
        auto encodedUser = initial.empty() ? answer("334 VXNlcm5hbWU6") : std::string(initial);
        if (!encodedUser) return false;
        if (cancelled) return Send("501 5.7.0 Authentication cancelled");
        auto encodedPassword = answer("334 UGFzc3dvcmQ6");
        if (!encodedPassword) return false;
        if (cancelled) return Send("501 5.7.0 Authentication cancelled");
        user = Base64Decode(*encodedUser);
        password = Base64Decode(*encodedPassword);
    } else {
        return Send("504 5.5.4 Unrecognized authentication type");
    }
    if (!user || !password) return Send("501 5.5.2 Cannot decode the credentials");
    if (*user != server_.options.user || *password != server_.options.password)
        return Send("535 5.7.8 Authentication credentials invalid");
    authUser_ = *user;
    return Send("235 2.7.0 Authentication successful");
}

bool Session::Mail(std::string_view arg) {
    if (helo_.empty()) return Send("503 5.5.1 Send EHLO or HELO first");
    if (TlsRequiredButOff()) return Send("530 5.7.0 Must issue a STARTTLS command first");
    if (!server_.options.user.empty() && authUser_.empty())
        return Send("530 5.7.0 Authentication required");
    if (transaction_) return Send("503 5.5.1 Sender already given");
    const auto from = PathArgument(arg);
    if (!from) return Send("501 5.1.7 Bad sender address syntax");
    // Refuses early on the size the client declares. Data() still counts the real bytes, as the
    // declaration may be absent or too low.
    if (const auto size = SizeParameter(arg); size && *size > server_.options.maxMessageBytes)
        return Send("552 5.3.4 Message size exceeds fixed limit");
    // The greeting, TLS state and user are copied as they stand now, so the recorded message shows
    // the conditions under which MAIL was accepted.
    transaction_ = SmtpMessage{.heloName = helo_,
                               .from = *from,
                               .recipients = {},
                               .data = {},
                               .tls = ssl_ != nullptr,
                               .authUser = authUser_};
    return Send("250 2.1.0 Ok");
}

bool Session::Rcpt(std::string_view arg) {
    if (!transaction_) return Send("503 5.5.1 Need MAIL before RCPT");
    // The 101st recipient gets 452, while the transaction and the first 100 stay valid.
    if (transaction_->recipients.size() >= kMaxRecipients)
        return Send("452 4.5.3 Too many recipients");
    const auto to = PathArgument(arg);
    if (!to || to->empty()) return Send("501 5.1.3 Bad recipient address syntax");
    transaction_->recipients.push_back(*to);
    return Send("250 2.1.5 Ok");
}

bool Session::Data() {
    if (!transaction_ || transaction_->recipients.empty())
        return Send("503 5.5.1 Need RCPT before DATA");
    if (!Send("354 End data with <CR><LF>.<CR><LF>")) return false;
    bool tooBig = false;
    for (;;) {
        auto line = ReadLine();
        if (!line) return false;
        if (*line == ".") break;
        // Undoes the dot stuffing of SMTP: a client sends a body line ".x" as "..x", so that a
        // lone dot can only mean the end of the message.
        if (!line->empty() && line->front() == '.') line->erase(0, 1);
        if (tooBig) continue;  // keep reading to the end so the session stays in step
        // The 2 stands for the CR LF added below. With a limit of 10, "hello" brings the data to 7
        // bytes, and "abc" would make it 12, so the message is refused.
        if (transaction_->data.size() + line->size() + 2 > server_.options.maxMessageBytes) {
            tooBig = true;
            continue;
        }
        transaction_->data += *line;
        transaction_->data += "\r\n";
    }
    if (tooBig) {
        ResetTransaction();
        return Send("552 5.3.4 Message size exceeds fixed limit");
    }
    {
        std::lock_guard lock(server_.mutex);
        // Stored before the 250 reply goes out, so a client that has seen the reply can count on
        // Messages() to include its mail.
        server_.messages.push_back(std::move(*transaction_));
    }
    server_.messageArrived.notify_all();
    ResetTransaction();
    return Send("250 2.0.0 Ok: queued");
}

}  // namespace

void FakeSmtp::Impl::Serve(int fd) {
    {
        // The inner scope destroys the session, and with it the TLS connection, before the
        // descriptor is closed below.
        Session session(state, fd);
        session.Run();
    }
    {
        std::lock_guard lock(state.mutex);
        state.openSockets.erase(fd);
    }
    close(fd);
}

// Runs on the accept thread when a new connection comes in, so finished sessions stay in the list
// until then. It must come before the session limit is checked, or they would count against it.
void FakeSmtp::Impl::Reap() {
    for (auto it = connections.begin(); it != connections.end();) {
        if (it->done) {
            it->thread.join();
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

void FakeSmtp::Impl::AcceptLoop() {
    BlockSigpipe();  // inherited by the session threads
    while (!stopping) {
        pollfd p[2] = {{listenFd, POLLIN, 0}, {wakeFds[0], POLLIN, 0}};
        // The wake pipe only has to end the poll: its byte is never read, and the loop condition
        // then sees the flag.
        if (poll(p, 2, kAcceptPollMs) <= 0 || !(p[0].revents & POLLIN)) continue;
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Reap();
        if (connections.size() >= kMaxSessions) {
            constexpr std::string_view busy = "421 4.3.2 Too many sessions\r\n";
            send(fd, busy.data(), busy.size(), MSG_NOSIGNAL);
            close(fd);
            continue;
        }
        const auto ms = state.options.readTimeout.count();
        // Splits the milliseconds, for example 1500 into 1 s and 500000 µs. For these socket
        // options, zero means no time-out at all.
        const timeval tv{static_cast<time_t>(ms / 1000),
                         static_cast<suseconds_t>(ms % 1000 * 1000)};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        {
            std::lock_guard lock(state.mutex);
            // Entered before the thread starts, so a session cannot try to erase its descriptor
            // before it is in the set, and Stop() misses none.
            state.openSockets.insert(fd);
        }
        Connection& c = connections.emplace_back();
        c.thread = std::thread([this, fd, &c] {
            Serve(fd);
            c.done = true;
        });
    }
}

FakeSmtp::FakeSmtp() : FakeSmtp(Options{}) {}

FakeSmtp::FakeSmtp(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
    Impl& m = *impl_;
    if (m.state.options.tls != Tls::Off) {
        // A reference to the shared state, so the context is already owned by Impl if one of the
        // next steps fails and throws.
        SSL_CTX*& ctx = m.state.tlsContext;
        ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx ||
            SSL_CTX_use_certificate_chain_file(ctx, m.pki.ServerCertPem().c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, m.pki.ServerKeyPem().c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("fake SMTP: TLS set-up failed");
    }
    m.listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one; getsockname then writes the chosen port back into
    // addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (m.listenFd < 0 || bind(m.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m.listenFd, 16) != 0 ||
        getsockname(m.listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("fake SMTP: cannot listen on 127.0.0.1");
    m.port = ntohs(addr.sin_port);
    if (pipe2(m.wakeFds, O_CLOEXEC) != 0) throw std::runtime_error("fake SMTP: pipe failed");
    // Started last, when everything the loop reads is in place. Connections made before it runs
    // wait in the listen queue.
    m.acceptThread = std::thread([&m] { m.AcceptLoop(); });
}

FakeSmtp::~FakeSmtp() { Stop(); }

void FakeSmtp::Stop() {
    Impl& m = *impl_;
    // Makes a second call do nothing, such as the destructor's after an explicit Stop().
    if (!m.acceptThread.joinable()) return;
    // Set before the byte is written, so the loop finds the flag when it wakes.
    m.stopping = true;
    const char wake = 1;
    [[maybe_unused]] const auto written = write(m.wakeFds[1], &wake, 1);
    m.acceptThread.join();
    {
        // Wakes sessions blocked in a read; each closes its own descriptor.
        std::lock_guard lock(m.state.mutex);
        for (const int fd : m.state.openSockets) shutdown(fd, SHUT_RDWR);
    }
    // Joined without the mutex, because each session needs it to take its descriptor out of the
    // set; holding it here would deadlock.
    for (auto& c : m.connections) c.thread.join();
    m.connections.clear();
}

int FakeSmtp::Port() const { return impl_->port; }

std::string FakeSmtp::Url() const {
    // Both STARTTLS modes begin in plain text and therefore keep the "smtp" scheme.
    const char* scheme = impl_->state.options.tls == Tls::Implicit ? "smtps" : "smtp";
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(impl_->port);
}

// Returns a copy made under the lock, so the caller can read it while sessions go on adding
// messages.
std::vector<SmtpMessage> FakeSmtp::Messages() const {
    std::lock_guard lock(impl_->state.mutex);
    return impl_->state.messages;
}

bool FakeSmtp::WaitForMessages(std::size_t count, std::chrono::milliseconds timeout) const {
    ServerState& st = impl_->state;
    std::unique_lock lock(st.mutex);
    // Returns at once when enough messages are already there, since the condition is tested before
    // waiting, and false when the time runs out first. The count covers everything stored since
    // the start, not just new arrivals.
    return st.messageArrived.wait_for(lock, timeout, [&] { return st.messages.size() >= count; });
}

}  // namespace kvo::testing
