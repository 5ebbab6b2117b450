// The plain return records of the API object and their owning lists: one record per answer
// of a send, query or cancel, one per invoice received as service taker. The COM layer turns
// them into its return objects after each operation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/errors.h"

namespace kvo {

// One return record of a send, query or cancel operation.
struct TconverterX {
    std::string Status;  // "SUCESSO", "ERRO" or "EMPROCESSAMENTO"
    std::string Motivo;
    std::string CNPJ;
    std::string InscricaoMunicipal;
    std::string SerieRps;
    std::string NumeroRps;
    std::string NumeroNFSe;
    std::string DataEmissaoNFSe;
    std::string CodVerificacao;
    std::string Situacao;
    std::string DataAutorizacao;
    std::string DataCancelamento;
    std::string ChaveCancelamento;
    std::string Tipo;
    std::string XmlImpressao;
    std::string Protocolo;
    std::string CSV;
    std::string XmlRps;
};

// One invoice received as service taker. NextPage of a single record is never set.
struct TconverterXNotasTomadas {
    std::string Status, Motivo, CNPJ, InscricaoMunicipal, SerieRps, NumeroRps, NumeroNFSe,
        DataEmissaoNFSe, CodVerificacao, Situacao, DataAutorizacao, DataCancelamento,
        ChaveCancelamento, Tipo, ValorServicos, ValorDeducoes, ValorPis, ValorCofins, ValorInss,
        ValorIr, ValorCsll, AliquotaIss, ValorIss, IssRetido, Xml, CSV, CodigoCidadeTomador,
        EnderecoPrestador, CodTributacaoMunicipio, CepTomador, CpfCnpjTomador, NumeroTomador,
        BairroPrestador, RazaoSocialTomador, CodigoCidadePrestador, CodigoCNAE,
        ComplementoTomador, CepPrestador, NumeroPrestador, EnderecoTomador, TelefoneTomador,
        RazaoSocialPrestador, DiscriminacaoServico, InscMunicipalTomador, CodigoCidadePrestacao,
        ComplementoPrestador, EmailTomador, BairroTomador, ItemListaServico,
        NomeFantasiaPrestador, NomeFantasiaTomador;
    bool NextPage = false;
    std::string UfPrestador, UfTomador, OptanteSimples;
};

// An owning list of records: removing, clearing or destroying frees them.
template <class T>
class TkvoListaRegistros {
public:
    // Takes ownership; returns the record.
    T& Add(std::unique_ptr<T> aRegistro) {
        FItems.push_back(std::move(aRegistro));
        return *FItems.back();
    }
    // 0-based; an index outside the list raises rtl::EArgumentError.
    T& Items(int aIndex) const {
        Check(aIndex);
        return *FItems[static_cast<size_t>(aIndex)];
    }
    int Count() const { return static_cast<int>(FItems.size()); }
    void Clear() { FItems.clear(); }
    void Delete(int aIndex) {
        Check(aIndex);
        FItems.erase(FItems.begin() + aIndex);
    }

private:
    void Check(int aIndex) const {
        if (aIndex < 0 || aIndex >= Count())
            throw rtl::EArgumentError("List index out of bounds (" + std::to_string(aIndex) + ")");
    }
    std::vector<std::unique_ptr<T>> FItems;
};

using TListaRetornoWS = TkvoListaRegistros<TconverterX>;

class TListaRetornoWSNotasTomadas : public TkvoListaRegistros<TconverterXNotasTomadas> {
public:
    // The service has a further page of taken invoices for the same query.
    bool NextPage() const { return FNextPage; }
    void SetNextPage(bool aValue) { FNextPage = aValue; }

private:
    bool FNextPage = false;
};

}  // namespace kvo
