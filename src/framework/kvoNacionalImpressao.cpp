/*
 * Covers printing in the national layout: the link to the print page, the PDF behind it and the
 * register XML. The link is the city's configured address followed by the access key taken from
 * the XML, and the PDF command downloads from such a link, checking the file and trying again
 * after a failure. The register class mostly supplies XPath selections and file names to its
 * Abrasf base class, which drives the work. For each NFS-e it finds the DPS that was sent through
 * a pointer file named after CNPJ, number and series.
 */
#include "framework/kvoNacionalImpressao.h"

#include <exception>

#include "engine/kvoCustomNFSe.h"
#include "engine/kvoXMLItem.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoNacionalCollection.h"
#include "platform/baltrix/gov_utils.h"
#include "platform/corrado/corrado.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {

using kvoNFSeException::EkvoNFSeCheckParams;
using kvoNFSeException::EkvoNFSeException;
using kvoNFSeException::EkvoNFSeImpressaoException;

namespace {

// Matching on local-name() finds the element whatever its namespace or prefix.
constexpr const char* kXPathIdInfNFSe = R"(//*[local-name()="infNFSe"]/@Id)";

// The key goes into an address: only an access key of letters and digits is taken.
bool ChaveAcessoValida(const std::string& aChave) {
    // Explicit ranges keep the test independent of the locale, and the bytes of an accented letter
    // fail it. An empty key passes, so the caller has to test for that first.
    for (const char c : aChave) {
        const bool alfanumerico = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!alfanumerico) return false;
    }
    return true;
}

}  // namespace

// ---- TkvoObterLinkImpressaoNFSeNacional ----------------------------------------------------

std::string TkvoObterLinkImpressaoNFSeNacional::ComandoLink() const { return kXPathIdInfNFSe; }

std::string TkvoObterLinkImpressaoNFSeNacional::NomeTagLink() const { return "infNFSe"; }

void TkvoObterLinkImpressaoNFSeNacional::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionUtils::InternalExecute(Visitor);
    // Errors raised from here on get the common prefix; the base call above stays outside.
    try {
        const std::string xml = RemoverDeclaracaoXml(Parametros().LoadParam("XML", true, ""));
        std::string chave;
        // Malformed XML and XML without the Id both leave chave empty and end in the same message.
        // An Id of "NFS123" gives the key "123".
        if (IsWellFormedXml(xml) && TryGetXPathValue(xml, kXPathIdInfNFSe, chave))
            chave = rtl::StringReplace(chave, "NFS", "", rtl::rfReplaceAll);
        if (chave.empty()) throw EkvoNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parametro Xml.");
        if (!ChaveAcessoValida(chave))
            throw EkvoNFSeCheckParams(
                "Erro ao obter o link da nfse: a chave de acesso do parametro Xml deve ter apenas letras e "
                "números.");
        // The environment is compared in its tpAmb form, where "2" is homologation.
        const bool homologacao = AmbienteParaTpAmb(Visitor->Ambiente()) == "2";
        const std::string base =
            LerChaveNacional(*Visitor, homologacao ? "LinkImpressaoHomologacao" : "LinkImpressao", "");
        // The two parts are joined with nothing between them, so the configured address must
        // already end in the separator it needs.
        SetResponse(base + chave);
    } catch (const std::exception& e) {
        // The parameter errors raised above pass through here as well and lose their own type,
        // keeping their message after the prefix.
        throw EkvoNFSeException("Ocorreu um erro ao obter link de impressao: " + rtl::ExceptionMessage(e));
    }
}

// ---- TkvoObterPDFNFSeNacional --------------------------------------------------------------

void TkvoObterPDFNFSeNacional::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionUtils::InternalExecute(Visitor);
    const std::string arquivo = Parametros().LoadParam("CaminhoCompletoArquivo", true, "");
    const std::string link = ObterLinkImpressao(*Visitor);
    // Read before the loop, so a failure here or in obtaining the link is not retried.
    const int tentativas = rtl::StrToInt(rtl::Trim(LerChaveNacional(*Visitor, "QtdeTentativasImprime", "3")));

    TkvoCorrado cliente;
    // Stays true once any attempt has completed its download, even if a later attempt fails before
    // writing, because the earlier file is then still at the target.
    bool baixado = false;
    // The loop has no end condition; it leaves by return or by throw. With 3, attempts 1 and 2
    // continue after a failure and the third raises. With 0 or a negative number the first attempt
    // still runs and its failure is raised.
    for (int tentativa = 1;; ++tentativa) {
        try {
            PrepararConexao(cliente, *Visitor, link, true);
            cliente.RequestToFile("GET", link, arquivo, kTimeOutDownloadMs);
            // Set before the checks, so that a file they reject is removed after the last attempt.
            baixado = true;
            // The checks stand inside the try, so a file that arrives but is not accepted leads to
            // a new attempt just like a failed connection.
            CheckPdfSize(arquivo, Visitor->Cidade(), Visitor->ArquivoLocais(), Visitor->Ambiente());
            ChecarConteudoPdf(arquivo);
            SetResponse(arquivo);
            return;
        } catch (const std::exception& e) {
            if (tentativa < tentativas) continue;  // the next attempt follows at once
            // What a download left at the target is no PDF: it must not be taken for one.
            // A failed download never touched the target, so a file that was there before
            // the command stays.
            if (baixado) rtl::DeleteFile(arquivo);
            // Only the message of the last attempt is reported; those of earlier ones are dropped.
            throw EkvoNFSeImpressaoException(rtl::ExceptionMessage(e));
        }
    }
}

// ---- TkvoGerarRegisterXmlNFSeNFSeNacional --------------------------------------------------

std::string TkvoGerarRegisterXmlNFSeNFSeNacional::GerarRegisterXmlModoRps(TkvoCustomNFSe& Visitor,
                                                                         const std::string& Xml) {
    return TkvoGerarRegisterXmlNFSeAbrasf::GerarRegisterXmlModoRps(Visitor, RemoverDeclaracaoXml(Xml));
}

std::string TkvoGerarRegisterXmlNFSeNFSeNacional::ObterArquivoLogDoPonteiro(const std::string& Numero,
                                                                            const std::string& Serie,
                                                                            const std::string& /*Tipo*/,
                                                                            const std::string& Cnpj,
                                                                            TkvoCustomNFSe& Visitor) {
    // The name the national send gives the file, made safe as a file name the same way.
    const std::string arquivo =
        CaminhoArquivoPonteiroImpressao(Visitor, NormalizeCnpj(Cnpj) + "_" + Numero + "_" + Serie);
    // A missing pointer file is no error: the empty result means that no log is known for this
    // DPS.
    if (!rtl::FileExists(arquivo)) return {};
    // Returns what the pointer file contains, not its own path; trimming removes a line end that
    // would otherwise become part of the result.
    return rtl::Trim(GetUtils().LoadFromFile(arquivo));
}

std::string TkvoGerarRegisterXmlNFSeNFSeNacional::ComandoNodeRps() const { return R"(//*[local-name()="DPS"])"; }

std::string TkvoGerarRegisterXmlNFSeNFSeNacional::ComandoNodeNfse() const { return R"(//*[local-name()="NFSe"])"; }

std::string TkvoGerarRegisterXmlNFSeNFSeNacional::ComandoSelecaoRpsChave() const {
    // The three %s take CNPJ, number and series in that order. Each "/../.." climbs back after a
    // match: from CNPJ through prest to infDPS, then from nDPS through infDPS to DPS, and from
    // serie to DPS again. Since each search starts where the last one ended, all three values must
    // belong to the same DPS.
    return R"(//*[local-name()="DPS"]/*[local-name()="infDPS"]/*[local-name()="prest"])"
           R"(//*[local-name()="CNPJ" and text()="%s"]/../..)"
           R"(//*[local-name()="nDPS" and text()="%s"]/../..)"
           R"(//*[local-name()="serie" and text()="%s"]/../..)";
}

std::string TkvoGerarRegisterXmlNFSeNFSeNacional::ComandoSelecaoNFSeChave() const {
    // The %d takes the position, which XPath counts from 1 and, after "//", among the NFSe
    // elements of one parent. The closing "/.." returns from infNFSe to the element around it.
    return ComandoNodeNfse() + R"([%d]//*[local-name()="infNFSe"]/..)";
}

void TkvoGerarRegisterXmlNFSeNFSeNacional::IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& XPath,
                                                                   const std::string& RpsLogEnvio, int Indice) {
    // The Rps element is opened and closed whether or not a DPS is found, so each NFS-e handled
    // here has one in the register.
    AbrirTag("Rps");
    // The CNPJ comes from the emit group of the NFS-e, while number and series come from the
    // infDPS inside it; together they form the key of the lookup.
    const std::string cnpj = ObterValorNfsePorPai(XPath, "emit", "CNPJ", Indice);
    const std::string numero = ObterValorNfsePorPai(XPath, "infDPS", "nDPS", Indice);
    const std::string serie = ObterValorNfsePorPai(XPath, "infDPS", "serie", Indice);
    // The national layout has no RPS type; the lookup needs one, which no selection reads.
    const std::string dps = ExtrairRpsDosArquivosDeLog(cnpj, numero, serie, "0", Visitor, RpsLogEnvio);
    // Only the root element is added, since the text goes inside the open Rps element, where an
    // XML declaration would not be allowed.
    if (!dps.empty()) AdicionarAoRegisterXml(GetRootElementXml(RemoveNamespaces(dps)));
    FecharTag("Rps");
}

}  // namespace kvo
