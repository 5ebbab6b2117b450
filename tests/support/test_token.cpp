/*
 * Builds a disposable SoftHSM token for tests by running command-line tools in a private temporary
 * folder. The first call to Shared() initialises the token, then loads the client key and
 * certificate from TestPki; the folder is deleted when the static object is destroyed. The tools
 * find the token through SOFTHSM2_CONF, so that variable is set before the first one runs.
 * MakeEmptyReader prepares a separate module copy and configuration with no token initialised.
 */
#include "support/test_token.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/test_pki.h"

namespace kvo::testing {
namespace {

// The redirection is appended as text, so in a chain of commands it would cover only the last.
void Run(const std::string& command, const std::string& log) {
    if (std::system((command + " >>'" + log + "' 2>&1").c_str()) != 0) {
        throw std::runtime_error("test token: command failed: " + command + " (see " + log + ")");
    }
}

std::string Join(const std::string& folder, const std::string& name) {
    return (std::filesystem::path(folder) / name).string();
}

void WriteConf(const std::string& file, const std::string& tokenFolder) {
    std::filesystem::create_directories(tokenFolder);
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // tool reads it.
    std::ofstream(file) << "directories.tokendir = " << tokenFolder
                        << "\nobjectstore.backend = file\nlog.level = ERROR\n";
}

std::string PrivateFolder() {
    // mkdtemp replaces the six X characters in place, so the returned string is the real path.
    std::string tmpl = (std::filesystem::temp_directory_path() / "test-token-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("test token: mkdtemp failed");
    return tmpl;
}

}  // namespace

const TestToken& TestToken::Shared() {
    // If construction throws, the destructor does not run: the folder and its tools.log remain,
    // and the next call tries again.
    static TestToken token;
    return token;
}

TestToken::TestToken() : folder_(PrivateFolder()) {
    const TestPki& pki = TestPki::Shared();
    const std::string conf = Join(folder_, "softhsm2.conf");
    const std::string log = Join(folder_, "tools.log");
    WriteConf(conf, Join(folder_, "tokens"));
    setenv("SOFTHSM2_CONF", conf.c_str(), 1);
    const std::string pin = std::string(" --pin ") + kPin;
    Run(std::string("softhsm2-util --init-token --free --label ") + kLabel + " --so-pin 24680" + pin,
        log);
    Run("softhsm2-util --import '" + pki.ClientKeyPem() + "' --token " + kLabel +
            " --label cliente --id 01" + pin,
        log);
    const std::string der = Join(folder_, "cliente.der");
    Run("openssl x509 -in '" + pki.ClientCertPem() + "' -outform DER -out '" + der + "'", log);
    // The certificate takes the key's id, 01, so that PKCS#11 clients can pair them.
    Run(std::string("pkcs11-tool --module ") + kModule + " --token-label " + kLabel + " --login" +
            pin + " --write-object '" + der + "' --type cert --id 01 --label cliente",
        log);
}

TestToken::~TestToken() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string TestToken::MakeEmptyReader(const std::string& folder) {
    // Leaves SOFTHSM2_CONF unchanged; a caller must point it to EmptyReaderConf(folder) before the
    // copy is initialised.
    WriteConf(EmptyReaderConf(folder), Join(folder, "empty-tokens"));
    const std::string module = Join(folder, "libsofthsm2-copy.so");
    // A copy is a different file to the dynamic loader, so it gets its own global state even with
    // the original loaded.
    Run(std::string("cp ") + kModule + " '" + module + "'", Join(folder, "tools.log"));
    return module;
}

std::string TestToken::EmptyReaderConf(const std::string& folder) {
    return Join(folder, "empty.conf");
}

}  // namespace kvo::testing
