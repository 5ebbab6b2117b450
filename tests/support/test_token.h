// A SoftHSM2 token made at test time, standing for an A3 certificate on a smart card: a
// private folder with its own SoftHSM2 configuration (SOFTHSM2_CONF points at it for the whole
// process) and one token holding the test PKI's client key and certificate, put there with the
// distribution's tools (softhsm2-util, pkcs11-tool).
#pragma once

#include <string>

namespace kvo::testing {

class TestToken {
public:
    // The process-wide token, made on first use (thread-safe) and removed at exit.
    static const TestToken& Shared();

    static constexpr const char* kModule = "/usr/lib/softhsm/libsofthsm2.so";
    static constexpr const char* kLabel = "trivela-teste";
    // Digits no other test setting uses, so a test can look for them in logs and files.
    static constexpr const char* kPin = "739146";

    TestToken();
    ~TestToken();
    TestToken(const TestToken&) = delete;
    TestToken& operator=(const TestToken&) = delete;

    const std::string& Folder() const { return folder_; }

    // A reader without a token: a copy of the module in folder (a module of its own, loaded
    // apart from kModule) and a configuration whose token folder is empty. The module reads
    // its configuration when first used: point SOFTHSM2_CONF at EmptyReaderConf() for that
    // first use. Returns the module's path; the configuration is folder/empty.conf.
    static std::string MakeEmptyReader(const std::string& folder);
    static std::string EmptyReaderConf(const std::string& folder);

private:
    std::string folder_;
};

}  // namespace kvo::testing
