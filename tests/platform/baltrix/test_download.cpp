// The package downloads of the main object: a whole ZIP package unpacked over a folder in one
// rename, the cap on what it inflates to, and an error document taken as an answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/baltrix/baltrix.h"
#include "platform/rtl/paths.h"
#include "support/fake_municipality.h"
#include "support/test_pki.h"
#include "support/zip_archive.h"

namespace kvo {
namespace {

using testing::CannedAnswer;
using testing::FakeMunicipality;
using testing::TestPki;
using testing::Zip;
namespace fs = std::filesystem;

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = rtl::IncludeTrailingPathDelimiter(rtl::MakePrivateTempDir("download"));
        baltrix_.Http().ExtraCaFile = TestPki::Shared().CaPem();
        rtl::ForceDirectories(dir_ + "alvo");
        rtl::WriteFileBytes(dir_ + "alvo/antigo.txt", "antigo");
    }
    void TearDown() override { rtl::RemoveTree(dir_); }

    void Servir(const std::string& bytes) {
        server_.Route("GET", "/pacote.zip", "", CannedAnswer::Success(bytes, "application/zip"));
    }
    // What the folder holds besides the target: scratch folders must not stay.
    int Entradas() const {
        return static_cast<int>(
            std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    FakeMunicipality server_;
    TkvoBaltrix baltrix_;
    std::string dir_;
};

TEST_F(DownloadTest, APackageReplacesAWholeExistingFolder) {
    Servir(Zip({{"a/", ""}, {"a/b.txt", "novo"}, {"./c.txt", "c"}}, dir_));
    baltrix_.UpdateResourceFolder(server_.Url("/pacote.zip?versionId=null"), dir_ + "alvo", -1);
    EXPECT_EQ(rtl::ReadFileBytes(dir_ + "alvo/a/b.txt"), "novo");
    EXPECT_EQ(rtl::ReadFileBytes(dir_ + "alvo/c.txt"), "c");
    EXPECT_FALSE(fs::exists(dir_ + "alvo/antigo.txt"));
    EXPECT_EQ(fs::status(dir_ + "alvo").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(Entradas(), 1);
}

TEST_F(DownloadTest, WhatTheArchiveInflatesToIsCapped) {
    // 2 000 bytes downloaded at most, so 16 000 once inflated: a highly compressible entry
    // beyond that is refused however small the download.
    Servir(Zip({{"pequeno.txt", std::string(100, 'x')}, {"grande.txt", std::string(20'000, 'x')}},
               dir_));
    try {
        baltrix_.UpdateResourceFolder(server_.Url("/pacote.zip"), dir_ + "alvo", 2'000);
        ADD_FAILURE() << "no exception";
    } catch (const EBaltrixError& e) {
        EXPECT_NE(std::string(e.what()).find("excede o tamanho máximo de 16000 bytes"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(rtl::ReadFileBytes(dir_ + "alvo/antigo.txt"), "antigo");
    EXPECT_EQ(Entradas(), 1);
}

TEST_F(DownloadTest, AnErrorDocumentIsAnAnswerButNoAnswerRaises) {
    server_.Route(
        "GET", "/negado.zip", "",
        CannedAnswer::Success("<Error><Code>AccessDenied</Code></Error>", "application/xml", 403));
    EXPECT_EQ(baltrix_.DownloadAnswer(server_.Url("/negado.zip?versionId=null"), -1),
              "<Error><Code>AccessDenied</Code></Error>");
    server_.Route("GET", "/queda.zip", "", CannedAnswer::ConnectionReset());
    EXPECT_THROW(baltrix_.DownloadAnswer(server_.Url("/queda.zip"), -1), EBaltrixTransportError);
}

}  // namespace
}  // namespace kvo
