// The SIGCORP20 collection ("SIGCORP20"): national-layout DPS posted as plain XML to the
// provider's own HTTP interface, every request authenticated by HTTP Basic (municipal
// registration and the Extras "Senha") and identifying the provider by CNPJ in a header. The
// provider's JSON answers, with their status words, become the unified message list or the
// invoice with status, protocol and print link. The batch query and the print link are the
// provider's; the NFS-e query, the query by RPS and the cancellation are not offered.
#pragma once

#include <string>

#include "framework/kvoAbrasfNaoDisponivel.h"
#include "framework/kvoCollectionUtils.h"
#include "framework/kvoNacionalCollection.h"
#include "framework/kvoNacionalDPS.h"

namespace kvo::kvoSigCorp20Collection {

inline constexpr const char* kSigCorp20CollectionName = "SIGCORP20";

class TkvoSigCorp20Collection : public TkvoNacionalCollection {
public:
    KVO_CLASS_NAME(TkvoSigCorp20Collection)

protected:
    void RegisterItems() override;
};

class TkvoSigCorp20Item : public TkvoNFSeNacionalItem {
public:
    static TkvoSigCorp20Item& Instancia();

    // The provider answers its refusals (authentication included) with HTTP error statuses; the
    // body, empty or not, is its answer.
    bool CorpoDeErroEhResposta(int Status, const std::string& Corpo) const override { return true; }

    // "Basic " + Base64 of the trimmed municipal registration (without "/-.@#$%&,;\" when the
    // city key "SemMascaraIM" is "1"), ":" and the trimmed Extras "Senha" (required).
    static std::string MontarAuthorizationBasic(TkvoCustomNFSe& Visitor, const std::string& Extras);
    // The provider's answer as the unified message list or invoice; a text that is not JSON is
    // returned as it is, one that starts as JSON but does not parse raises EkvoNFSeException.
    static std::string MontarRespostaSigCorp20(TkvoCustomNFSe& Visitor, const std::string& Resposta);
};

// A description without markup: tags become blanks, "&" becomes "e", blanks are folded.
std::string LimparDescricaoMensagem(const std::string& Texto);

class TkvoEnviarDpsSigCorp20 : public TkvoEnviarDPSNFSeNacional {
public:
    KVO_CLASS_NAME(TkvoEnviarDpsSigCorp20)

    TkvoNFSeNacionalItem& Nacional() const override { return TkvoSigCorp20Item::Instancia(); }
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

// GET of the batch-query address + "/" + "PROTOCOLO"; every failure raised as
// EkvoNFSeException "Ocorreu um erro ao consultar o protocolo: " + message.
class TkvoConsultarLoteSigCorp20 : public TkvoConsultarLoteRpsNacional {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteSigCorp20)

    TkvoNFSeNacionalItem& Nacional() const override { return TkvoSigCorp20Item::Instancia(); }

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The LinkImpressao of the NFSe of a unified invoice answer.
class TkvoObterLinkImpressaoSigCorp20 : public TkvoObterLinkImpressao {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressaoSigCorp20)

    std::string ComandoLink() const override {
        return R"(//*[local-name()="NFSe"]/*[local-name()="LinkImpressao"])";
    }
    std::string NomeTagLink() const override { return "LinkImpressao"; }

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

void RegisterSigCorp20Collection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoSigCorp20Collection
