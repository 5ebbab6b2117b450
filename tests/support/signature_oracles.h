// Independent checks of the signatures the system makes: the xmlsec1 and openssl command-line
// tools, run on files in a private folder, trusting only the test CA.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/paths.h"
#include "support/test_pki.h"

namespace kvo::testing {

class SignatureOracles {
public:
    SignatureOracles() : folder_(rtl::MakePrivateTempDir("signature-oracle")) {}
    ~SignatureOracles() { rtl::RemoveTree(folder_); }
    SignatureOracles(const SignatureOracles&) = delete;
    SignatureOracles& operator=(const SignatureOracles&) = delete;

    // "--id-attr:<attribute> <node>" for each (attribute, node) pair; node may be
    // "<namespace>:<name>".
    struct IdAttr {
        std::string attribute;
        std::string node;
    };

    // xmlsec1 --verify of the index-th (1-based) Signature element of xml.
    ::testing::AssertionResult XmlSignatureVerifies(const std::string& xml, int index,
                                                    const std::vector<IdAttr>& ids) const {
        const std::string file = Write("signed.xml", xml);
        std::string command = "xmlsec1 --verify --trusted-pem '" + TestPki::Shared().CaPem() + "'";
        for (const IdAttr& id : ids) command += " --id-attr:" + id.attribute + " '" + id.node + "'";
        command += " --node-xpath \"(//*[local-name()='Signature'])[" + std::to_string(index) +
                   "]\" '" + file + "'";
        return Run(command, xml);
    }

    // openssl cms -verify of a detached signature (DER in Base64) over content.
    ::testing::AssertionResult CmsSignatureVerifies(const std::string& base64,
                                                    const std::string& content) const {
        const std::string data = Write("content.bin", content);
        const std::string signature = Write("signature.pem", Pem(base64));
        return Run("openssl cms -verify -binary -inform PEM -in '" + signature + "' -content '" +
                       data + "' -CAfile '" + TestPki::Shared().CaPem() + "' -out /dev/null",
                   base64);
    }

    // openssl cms -cmsout -print of the signature, for its structure.
    std::string CmsStructure(const std::string& base64) const {
        const std::string signature = Write("structure.pem", Pem(base64));
        std::string output;
        Execute("openssl cms -cmsout -print -inform PEM -in '" + signature + "'", output);
        return output;
    }

private:
    static std::string Pem(const std::string& base64) {
        std::string pem = "-----BEGIN CMS-----\n";
        for (size_t at = 0; at < base64.size(); at += 64) pem += base64.substr(at, 64) + "\n";
        return pem + "-----END CMS-----\n";
    }

    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::string file = rtl::JoinPath(folder_, name);
        rtl::WriteFileBytes(file, bytes);
        return file;
    }

    static bool Execute(const std::string& command, std::string& output) {
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
        if (!pipe) return false;
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
            output.append(buffer, n);
        const int status = pclose(pipe.release());
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    static ::testing::AssertionResult Run(const std::string& command, const std::string& input) {
        std::string output;
        if (Execute(command, output)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << command << "\n" << output << "\n" << input;
    }

    std::string folder_;
};

}  // namespace kvo::testing
