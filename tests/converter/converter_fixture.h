// An Arquivos folder for converter tests: the shipped schemas, mappings and answer scripts,
// and a city settings file with one ABRASF 1.0 city.
#pragma once

#include <filesystem>
#include <string>

#include "converter/kvoConverterX.h"
#include "platform/rtl/paths.h"

namespace kvo::testing {

// An accepted batch, in the default namespace without a prefix. "PROT-77" occurs once, so a test
// can swap in another protocol by plain text replacement.
inline const char* kAbrasfLote = R"(<?xml version="1.0" encoding="UTF-8"?>
<EnviarLoteRpsResposta xmlns="http://www.abrasf.org.br/nfse"><NumeroLote>12</NumeroLote>
<DataRecebimento>2020-01-05T10:20:30</DataRecebimento><Protocolo>PROT-77</Protocolo></EnviarLoteRpsResposta>)";

// A refused batch with the ns2 prefix on every element, so reading must not depend on unprefixed
// names. E10 carries a Correcao and E11 does not, and the quotes and semicolon in E11 are there to
// pass through into the CSV text.
inline const char* kAbrasfErro = R"(<ns2:EnviarLoteRpsResposta xmlns:ns2="http://www.abrasf.org.br/nfse">
<ns2:ListaMensagemRetorno><ns2:MensagemRetorno><ns2:Codigo>E10</ns2:Codigo><ns2:Mensagem>RPS já informado</ns2:Mensagem>
<ns2:Correcao>Informe outro número</ns2:Correcao></ns2:MensagemRetorno><ns2:MensagemRetorno><ns2:Codigo>E11</ns2:Codigo>
<ns2:Mensagem>Valor "inválido"; confira</ns2:Mensagem></ns2:MensagemRetorno></ns2:ListaMensagemRetorno></ns2:EnviarLoteRpsResposta>)";

// One note of a query answer. aNumero also makes the verification code, so "16" gives CV16. The
// cancellation block is the only thing that marks a note as cancelled.
inline std::string CompNfse(const std::string& aNumero, const std::string& aRps, bool aCancelada) {
    return "<CompNfse><Nfse><InfNfse><Numero>" + aNumero +
           "</Numero><CodigoVerificacao>CV" + aNumero +
           "</CodigoVerificacao><DataEmissao>2020-01-05T08:00:00</DataEmissao><IdentificacaoRps><Numero>" +
           aRps + "</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps><PrestadorServico><IdentificacaoPrestador>"
           "<Cnpj>11222333000181</Cnpj><InscricaoMunicipal>123</InscricaoMunicipal></IdentificacaoPrestador>"
           "</PrestadorServico></InfNfse></Nfse>" +
           (aCancelada ? "<NfseCancelamento><Confirmacao><DataHoraCancelamento>2020-02-01T09:00:00"
                         "</DataHoraCancelamento></Confirmacao></NfseCancelamento>"
                       : "") +
           "</CompNfse>";
}

// Note 15 for RPS 7 is valid and note 16 for RPS 8 is cancelled, so one answer covers both
// situations, in this order.
inline std::string ConsultaLote() {
    return "<ConsultarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse\"><ListaNfse>" +
           CompNfse("15", "7", false) + CompNfse("16", "8", true) + "</ListaNfse></ConsultarLoteRpsResposta>";
}

// Owns a private temporary folder from construction to destruction, so whatever reads from it has
// to be finished before this object goes.
class ConverterFolder {
public:
    ConverterFolder() {
        dir_ = rtl::IncludeTrailingPathDelimiter(rtl::MakePrivateTempDir("trivela-conv"));
        namespace fs = std::filesystem;
        // A recursive copy creates the target folder but not its parent, so Esquemas must exist
        // before its subfolders are copied. Scripts sits directly under the root and needs no such
        // step.
        fs::create_directories(dir_ + "Esquemas");
        for (const char* pasta : {"Esquemas/ABRASF", "Esquemas/ABRASF100", "Esquemas/Orfeno", "Scripts"})
            fs::copy(std::string(TRIVELA_SOURCE_DIR "/data/") + pasta, dir_ + pasta,
                     fs::copy_options::recursive);
        // Both cities use the ABRASF collection, which lets a test tell a script chosen by city
        // from one chosen by collection.
        Write("nfseLocais.ini",
              "[LOCAIS]\nCIDADE=4202404\n[CIDADE]\nCollectionName=ABRASF\n[OUTRA]\nCollectionName=ABRASF\n");
    }
    ~ConverterFolder() { rtl::RemoveTree(dir_); }
    // Creates the missing parent folders first, so a test can add a script for a city that has no
    // folder yet.
    void Write(const std::string& aName, const std::string& aText) const {
        std::filesystem::create_directories(std::filesystem::path(dir_ + aName).parent_path());
        rtl::WriteFileBytes(dir_ + aName, aText);
    }
    // May be called again on the same converter to switch city, as the script override test does.
    void Configure(TkvoConverterX& c, const std::string& aCidade = "CIDADE") const {
        c.SetCidade(aCidade);
        c.SetAmbiente(2);
        c.SetDiretorioEsquemas(dir_ + "Esquemas/");
        c.SetDiretorioScripts(dir_ + "Scripts");
        // These delimiters are part of the expected CSV texts and of the splitting in the tests,
        // so a change here must be made there too.
        c.SetDelimitadorDoCampo("¢");
        c.SetDelimitadorDaLinha("\r\n");
    }
    const std::string& Dir() const { return dir_; }

private:
    // Ends with a path delimiter, so names are appended to it directly.
    std::string dir_;
};

}  // namespace kvo::testing
