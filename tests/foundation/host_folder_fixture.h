// Test helpers of the foundation: a fixture that gives each test a private host-program folder
// (which also takes the exception log, so raising the invoice family writes nothing beside the
// test program), and the message of an expected exception.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/kvoNFSeException.h"
#include "platform/rtl/paths.h"

namespace kvo::testing {

class HostFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = rtl::IncludeTrailingPathDelimiter(rtl::MakePrivateTempDir("foundation"));
        rtl::SetHostProgramDirForTesting(root_);
        kvoNFSeException::SetErrorLogFolder(root_ + "log/");
    }
    void TearDown() override {
        kvoNFSeException::SetErrorLogFolder("");
        rtl::SetHostProgramDirForTesting("");
        rtl::RemoveTree(root_);
    }
    // Writes a file below the root, creating its folders; returns its full path.
    std::string Put(const std::string& relative, const std::string& bytes = "x") const {
        const std::string path = root_ + relative;
        rtl::ForceDirectories(rtl::ExtractFilePath(path));
        rtl::WriteFileBytes(path, bytes);
        return path;
    }
    // Creates a folder below the root; returns its full path.
    std::string Folder(const std::string& relative) const {
        rtl::ForceDirectories(root_ + relative);
        return root_ + relative;
    }

    std::string root_;
};

// The message of the exception of type E that body raises; a failure when it raises none.
template <typename E, typename F>
std::string MessageOf(F body) {
    try {
        body();
    } catch (const E& e) {
        return e.Message();
    }
    ADD_FAILURE() << "nothing raised";
    return {};
}

}  // namespace kvo::testing
