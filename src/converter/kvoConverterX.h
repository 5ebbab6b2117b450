// The converter between the unified texts and a provider's XML: RQ4 text -> the batch XML of
// the city's layout (through the mapping file and the XSD datasets), and a provider's answer
// XML -> the CSV text and the typed answer the API object reads (through the answer scripts
// of the city, its collection and its layout family). The CSV columns are in docs/CSV.md.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/errors.h"

namespace kvo {

// ---- typed answers ---------------------------------------------------------------------------
// Status: 0 success, 1 in processing, 2 error. Codigo is the first message code of the answer.

struct TkvoRetCustom {
    virtual ~TkvoRetCustom() = default;
    std::string Motivo;
    int Status = 0;
    std::string Codigo;
};

// Answer to an asynchronous batch send.
struct TkvoRetEnvioNFSe : TkvoRetCustom {
    std::string Protocolo;
    std::string DataRecebimento;
};

// One invoice of a query, synchronous send or batch answer (or the answer of one NFS-e query).
struct TkvoRetConsultaNFSe : TkvoRetCustom {
    std::string CNPJ, InscricaoMunicipal, SerieRps, NumeroRps, NumeroNFSe, DataEmissaoNFSe,
        CodVerificacao, Situacao, DataCancelamento, ChaveCancelamento, XmlImpressao, Tipo,
        DataAutorizacao;
};

// One invoice received as service taker: the invoice members and the taken-invoice members.
struct TkvoRetConsultaNFSeTomadas : TkvoRetConsultaNFSe {
    std::string ValorServicos, ValorDeducoes, ValorPis, ValorCofins, ValorInss, ValorIr,
        ValorCsll, AliquotaIss, ValorIss, IssRetido, RazaoSocialPrestador, EnderecoPrestador,
        NumeroPrestador, ComplementoPrestador, BairroPrestador, CodigoCidadePrestador,
        CepPrestador, CpfCnpjTomador, InscMunicipalTomador, RazaoSocialTomador, EnderecoTomador,
        NumeroTomador, ComplementoTomador, BairroTomador, CodigoCidadeTomador, CepTomador,
        EmailTomador, TelefoneTomador, ItemListaServico, CodigoCNAE, CodTributacaoMunicipio,
        CodigoCidadePrestacao, DiscriminacaoServico, NomeFantasiaPrestador, NomeFantasiaTomador;
};

// The item list of a typed answer; Items(i) is 0-based and raises rtl::EArgumentError outside.
template <class T>
class TkvoListRet {
public:
    const T& Items(int aIndex) const {
        if (aIndex < 0 || aIndex >= Count())
            throw rtl::EArgumentError("List index out of bounds (" + std::to_string(aIndex) + ")");
        return FItems[static_cast<size_t>(aIndex)];
    }
    int Count() const { return static_cast<int>(FItems.size()); }
    T& Add() { return FItems.emplace_back(); }

private:
    std::vector<T> FItems;
};

using TkvoListRetConsultaNFSe = TkvoListRet<TkvoRetConsultaNFSe>;
using TkvoListRetConsultaNFSeTomadas = TkvoListRet<TkvoRetConsultaNFSeTomadas>;

struct TkvoRetConsultaLoteNFSe : TkvoRetCustom {
    TkvoListRetConsultaNFSe Lista;
};

struct TkvoRetEnvioSincronoNFSe : TkvoRetConsultaLoteNFSe {};

struct TkvoRetCancelaNFSe : TkvoRetCustom {
    std::string DataHoraCancelamento;
};

struct TkvoRetConsultaLoteNFSeTomadas : TkvoRetCustom {
    TkvoListRetConsultaNFSeTomadas Lista;
};

// ---- the converter ----------------------------------------------------------------------------

// Every operation that fails (unknown answer, text that is not XML, missing mapping file or
// scripts, bad RQ4 text) raises EkvoNFSeException with the reason.
class TkvoConverterX {
public:
    TkvoConverterX();
    ~TkvoConverterX();
    TkvoConverterX(const TkvoConverterX&) = delete;
    TkvoConverterX& operator=(const TkvoConverterX&) = delete;

    // ---- settings: kept until written again ------------------------------------------------
    const std::string& Cidade() const { return FCidade; }
    void SetCidade(const std::string& aValue) { FCidade = aValue; }
    // 1 production, 2 homologation.
    int Ambiente() const { return FAmbiente; }
    void SetAmbiente(int aValue) { FAmbiente = aValue; }
    // The schemas folder; the city settings file ("nfseLocais.ini" unless
    // ArquivoLocais says otherwise) is looked up beside it, in its parent folder.
    const std::string& DiretorioEsquemas() const { return FDiretorioEsquemas; }
    void SetDiretorioEsquemas(const std::string& aValue) { FDiretorioEsquemas = aValue; }
    const std::string& DelimitadorDoCampo() const { return FDelimitadorDoCampo; }
    void SetDelimitadorDoCampo(const std::string& aValue) { FDelimitadorDoCampo = aValue; }
    const std::string& DelimitadorDaLinha() const { return FDelimitadorDaLinha; }
    void SetDelimitadorDaLinha(const std::string& aValue) { FDelimitadorDaLinha = aValue; }
    // The folder of the answer scripts ("<Arquivos>/Scripts").
    const std::string& DiretorioScripts() const { return FDiretorioScripts; }
    void SetDiretorioScripts(const std::string& aValue) { FDiretorioScripts = aValue; }
    const std::string& ParametrosAuxiliares() const { return FParametrosAuxiliares; }
    void SetParametrosAuxiliares(const std::string& aValue) { FParametrosAuxiliares = aValue; }
    // File name of the city settings file; default "nfseLocais.ini".
    const std::string& ArquivoLocais() const { return FArquivoLocais; }
    void SetArquivoLocais(const std::string& aValue) { FArquivoLocais = aValue; }

    // ---- requests ----------------------------------------------------------------------------
    // The provider XML of the batch in aRq4 (text or file). aParametros: "Name=Value;..." with
    // "Ambiente", "EnvioSincrono=True" (synchronous mapping file) and "DelimitadorRPS" (put
    // before each RPS element of the XML and after the last one).
    std::string ConverterEnvioNFSe(const std::string& aRq4, const std::string& aParametros);
    // aXml (a batch ConverterEnvioNFSe gave without "DelimitadorRPS") with aDelimitador put
    // where that parameter would have put it: the same text as converting again with it.
    static std::string DelimitarRps(const std::string& aXml, const std::string& aDelimitador);

    // ---- answers: text operation (CSV) and typed operation ------------------------------
    // Every typed operation takes "ConteudoCSV=" followed by the CSV its text operation gave,
    // or the answer XML itself. aListaDeCampos is accepted and not used.
    std::string ConverterRetEnvioNFSe(const std::string& aXmlRetorno,
                                      const std::string& aListaDeCampos);
    std::unique_ptr<TkvoRetEnvioNFSe> ConverterRetEnvioNFSeTipo(const std::string& aRq4FileName);

    std::string ConverterRetEnvioSincronoNFSe(const std::string& aXmlRetorno,
                                              const std::string& aListaDeCampos);
    std::unique_ptr<TkvoRetEnvioSincronoNFSe> ConverterRetEnvioSincronoNFSeTipo(
        const std::string& aTexto);

    std::string ConverterRetConsultarLoteNFSe(const std::string& aXmlRetorno,
                                              const std::string& aListaDeCampos);
    std::unique_ptr<TkvoRetConsultaLoteNFSe> ConverterRetConsultarLoteNFSeTipo(
        const std::string& aTexto);

    std::string ConverterRetConsultarNFSe(const std::string& aXmlRetorno,
                                          const std::string& aListaDeCampos);
    std::unique_ptr<TkvoRetConsultaNFSe> ConverterRetConsultarNFSeTipo(const std::string& aTexto);

    std::string ConverterRetConsultarNFSePorRPS(const std::string& aXmlRetorno,
                                                const std::string& aListaDeCampos);
    std::unique_ptr<TkvoRetConsultaNFSe> ConverterRetConsultarNFSePorRpsTipo(
        const std::string& aTexto);

    std::string ConverterRetCancelarNFSe(const std::string& aXmlRetorno,
                                         const std::string& aListaDeCampos);
    std::unique_ptr<TkvoRetCancelaNFSe> ConverterRetCancelarNFSeTipo(const std::string& aTexto);

    std::string ConverterRetConsultarLoteNFSeTomadas(const std::string& aXmlRetorno,
                                                     const std::string& aListaDeCampos);
    std::unique_ptr<TkvoRetConsultaLoteNFSeTomadas> ConverterRetConsultarLoteNFSeTomadasTipo(
        const std::string& aTexto);

    // The city's section of the city settings file and its collection name (settings above).
    std::string SecaoCidade() const;
    std::string CollectionName() const;

private:
    std::string FCidade;
    int FAmbiente = 2;
    std::string FDiretorioEsquemas;
    std::string FDelimitadorDoCampo = ";";
    std::string FDelimitadorDaLinha = "\r\n";
    std::string FDiretorioScripts;
    std::string FParametrosAuxiliares;
    std::string FArquivoLocais = "nfseLocais.ini";
};

// The name the API object's state uses for its converter.
using TkvoMutaris = TkvoConverterX;

}  // namespace kvo
