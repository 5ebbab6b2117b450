// A token service on the fake municipality, for providers whose calls each carry a token
// obtained just before with the taxpayer's login: a token request with the test login and
// password gets a new token (the answer the provider's service gives); a call that does not
// carry a token handed out and not used yet is refused. Tokens are good for one call, so a
// test that passes proves the token was requested for that call and went with it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_municipality.h"

namespace kvo::testing {

inline constexpr const char* kCodigoLoginRecusado = "T1";
inline constexpr const char* kCodigoTokenRecusado = "T2";

struct TokenServiceSettings {
    // Local name of the element that makes a request a token request (its operation element).
    std::string tokenOperation;
    // Local names of the login and password elements of the token request; an empty login
    // element: the service checks the password alone.
    std::string loginElement;
    std::string passwordElement;
    std::string login;
    std::string password;
    // The HTTP answer that hands out a token.
    std::function<CannedAnswer(const std::string& token)> answer;
    // Local names of the elements in which calls carry their token (the first found counts).
    std::vector<std::string> tokenElements;
};

// aName (letters, digits, "_", "-", ".") as a regular expression that matches it alone.
inline std::string Literal(const std::string& aName) {
    return std::regex_replace(aName, std::regex(R"([.])"), R"(\.)");
}

// The text of the first element named aLocalName (any prefix, any attributes) of aXml, with
// the five XML entities undone; nothing when there is none. Plain text search, as the element
// may sit in a document that is escaped inside another.
inline std::optional<std::string> ElementText(const std::string& aXml, const std::string& aLocalName) {
    const std::regex padrao("<(?:[A-Za-z_][\\w.-]*:)?" + Literal(aLocalName) +
                            R"((?:\s[^>]*)?>([^<]*)</(?:[A-Za-z_][\w.-]*:)?)" + Literal(aLocalName) + ">");
    std::smatch m;
    if (!std::regex_search(aXml, m, padrao)) return std::nullopt;
    std::string texto = m[1].str();
    static const std::pair<const char*, const char*> kEntidades[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [de, para] : kEntidades)
        for (std::size_t p = texto.find(de); p != std::string::npos; p = texto.find(de, p + 1))
            texto.replace(p, std::string(de).size(), para);
    return texto;
}

class FakeTokenService {
public:
    // Installs the service as the request check "token" of aServer (before the routes answer).
    FakeTokenService(FakeMunicipality& aServer, TokenServiceSettings aSettings)
        : server_(aServer), state_(std::make_shared<State>()) {
        state_->settings = std::move(aSettings);
        std::shared_ptr<State> state = state_;
        server_.SetRequestCheck("token", [state](RecordedRequest& r) { return state->Check(r); });
    }
    ~FakeTokenService() { server_.SetRequestCheck("token", {}); }
    FakeTokenService(const FakeTokenService&) = delete;
    FakeTokenService& operator=(const FakeTokenService&) = delete;

    // The tokens handed out since the last Clear(), in order.
    std::vector<std::string> Issued() const {
        std::lock_guard lock(state_->mutex);
        return state_->issued;
    }
    // The token requests received since the last Clear(), refused ones included.
    int TokenRequests() const {
        std::lock_guard lock(state_->mutex);
        return state_->tokenRequests;
    }
    // Every token handed out, Clear() or not.
    std::vector<std::string> AllIssued() const {
        std::lock_guard lock(state_->mutex);
        return state_->all;
    }
    // The tokens calls carried and the service accepted, in order.
    std::vector<std::string> Used() const {
        std::lock_guard lock(state_->mutex);
        return state_->used;
    }
    void Clear() {
        std::lock_guard lock(state_->mutex);
        state_->issued.clear();
        state_->used.clear();
        state_->open.clear();
        state_->tokenRequests = 0;
    }
    // aToken good for one call, as one the taxpayer obtained elsewhere and gives the system.
    void Grant(const std::string& aToken) {
        std::lock_guard lock(state_->mutex);
        state_->open[aToken] = true;
    }
    // Token requests with the right login are answered with aAnswer from now on (a failing
    // token service); nothing gives the normal service back.
    void AnswerTokenRequests(CannedAnswer aAnswer) {
        std::lock_guard lock(state_->mutex);
        state_->override = std::move(aAnswer);
    }

private:
    struct State {
        TokenServiceSettings settings;
        mutable std::mutex mutex;
        std::vector<std::string> issued;
        std::vector<std::string> all;
        std::vector<std::string> used;
        std::map<std::string, bool> open;  // issued and not used yet
        std::optional<CannedAnswer> override;
        int counter = 0;
        int tokenRequests = 0;

        std::optional<CannedAnswer> Refuse(RecordedRequest& r, const char* codigo, const std::string& mensagem) {
            r.refusal.push_back({codigo, mensagem, ""});
            return CannedAnswer::SoapFault(mensagem);
        }

        std::optional<CannedAnswer> Check(RecordedRequest& r) {
            std::lock_guard lock(mutex);
            if (std::regex_search(r.body, std::regex("<(?:[A-Za-z_][\\w.-]*:)?" + Literal(settings.tokenOperation) +
                                                     "[\\s/>]"))) {
                ++tokenRequests;
                const bool loginOk = settings.loginElement.empty() || ElementText(r.body, settings.loginElement) == settings.login;
                if (!loginOk || ElementText(r.body, settings.passwordElement) != settings.password)
                    return Refuse(r, kCodigoLoginRecusado, "Login ou senha inválidos");
                if (override) return *override;
                // Digits and letters no other test value holds, so tests can look for them.
                const int n = ++counter;
                const std::string token = "TKN" + std::to_string(n) + "q7Zx" + std::to_string(9000 + n);
                issued.push_back(token);
                all.push_back(token);
                open[token] = true;
                return settings.answer(token);
            }
            std::optional<std::string> token;
            for (const std::string& elemento : settings.tokenElements)
                if (!token) token = ElementText(r.body, elemento);
            if (!token || open.erase(*token) == 0)
                return Refuse(r, kCodigoTokenRecusado, "Token inválido ou expirado");
            used.push_back(*token);
            return std::nullopt;
        }
    };

    FakeMunicipality& server_;
    std::shared_ptr<State> state_;
};

}  // namespace kvo::testing
