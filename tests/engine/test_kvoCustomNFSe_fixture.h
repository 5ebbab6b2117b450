// Shared by the engine component's tests: a concrete engine and a private copy of the
// Arquivos fixture tree the engine is pointed at.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/kvoCollection.h"
#include "support/engine_fixture_helpers.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/paths.h"

namespace kvo::testing {

// The engine with the operations other units supply: the tests never reach them.
class TTestNFSe : public TkvoCustomNFSe {
public:
    const char* ClassName() const noexcept override { return "TTestNFSe"; }
    using TkvoNFSeGov::PrintSettings;
    void AssinarXml(std::string&) override { throw rtl::Exception("não usado nos testes"); }
    void AssinarXml(std::string&, const std::string&) override {
        throw rtl::Exception("não usado nos testes");
    }
    TkvoCollectionItem& Comando(const std::string&) override {
        throw rtl::Exception("não usado nos testes");
    }
    std::string Executar(const std::string&) override { throw rtl::Exception("não usado nos testes"); }
};

// A private copy of tests/engine/fixtures/Arquivos (also the host program's folder while the
// test runs) and an engine whose folders and files point into it.
class CustomNFSeTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = rtl::IncludeTrailingPathDelimiter(rtl::MakePrivateTempDir("engine-test"));
        std::filesystem::copy(TRIVELA_SOURCE_DIR "/tests/engine/fixtures/Arquivos", dir_,
                              std::filesystem::copy_options::recursive);
        rtl::SetHostProgramDirForTesting(dir_);
        engine_ = NewEngine();
    }

    void TearDown() override {
        engine_.reset();
        rtl::SetClockForTesting(nullptr);
        rtl::SetHostProgramDirForTesting("");
        kvoNFSeException::SetErrorLogFolder("");
        rtl::RemoveTree(dir_);
    }

    std::unique_ptr<TTestNFSe> NewEngine() {
        auto engine = TkvoNFSeGov::Create<TTestNFSe>();
        PointEngineAt(*engine, dir_);
        return engine;
    }

    // The engine for city in environment, with the city settings loaded.
    TTestNFSe& Load(const std::string& city, TAmbienteKind ambiente = akProducao) {
        engine_->SetAmbiente(ambiente);
        engine_->SetCidade(city);
        engine_->LoadLocaisConfig();
        return *engine_;
    }

    void Write(const std::string& relative, const std::string& text) {
        rtl::WriteFileBytes(dir_ + relative, text);
    }
    std::string Read(const std::string& relative) const { return rtl::ReadFileBytes(dir_ + relative); }

    std::string dir_;
    std::unique_ptr<TTestNFSe> engine_;
};

}  // namespace kvo::testing
