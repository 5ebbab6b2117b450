// The taken-invoice query ("notas tomadas"): the invoices a taxpayer received as service taker
// in a period, page by page. Unlike the other base commands it does not follow the active
// collection: it resolves the city named in its own parameter, takes that city's padrão from
// the city settings, builds the request of that padrão (kvoNotasTomadasBuilders.cpp) and posts
// it with its own transport object and the SOAP values of that city.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/kvoXMLItem.h"
#include "framework/kvoAbrasfProxyConsultas.h"
#include "platform/rtl/inifile.h"

namespace kvo {

// The query values after MontarXMLEnvio checked and normalised them: documents without mask
// characters (the taker's of 11 or 14 characters, the consulting party's empty or of 11 or 14),
// dates as "yyyy-mm-dd" (DataFinal may be blank for Publica), Pagina an integer as text.
// Builders put every one of them into their templates XML-escaped.
struct TkvoDadosNotasTomadas {
    std::string DocumentoTomador;
    std::string IMTomador;
    std::string DocumentoPrestador;
    std::string IMPrestador;
    std::string DataInicial;
    std::string DataFinal;
    std::string Pagina;
    std::string Extras;
};

// "ConsultarNotasTomadas". Parameters, in order: NomeCidade, DocumentoTomador, IMTomador,
// DocumentoPrestador, IMPrestador, DataInicial, DataFinal, Pagina (default "1"), Extras.
// Response: the provider's answer text. Every failure while the request is built reaches the
// caller as EkvoNFSeException; every failure of the post as
// EkvoNFSeComunicationServerErrorException.
class TkvoConsultarNotasTomadasAbrasf : public TkvoSOAPItem {
public:
    KVO_CLASS_NAME(TkvoConsultarNotasTomadasAbrasf)

    std::string RetornaNomeServico() const override { return "ConsultarNFSe"; }
    std::string RetornaPrefixoLog() const override { return "consultar_nfse_tomadas_"; }
    std::string RetornaNomeTemplate() const override { return "ConsultarNfseTomadas.xml"; }
    // The complete SOAP request of the padrão of the city of NomeCidade.
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    // ssnConsultarNfseTomadas for the padrões whose providers have a taken-invoice operation
    // of their own (ABACO only in version 2.04), ssnConsultarNfse for the others.
    TkvoServicoNfse RetornaTipoServico() const override;
    // EnviarPorSoap, with the credentials the builder masked put back; the engine's
    // SendBySOAP is not used.
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    // The taker's CNPJ or CPF found in the request; it names the log files.
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;

    // XPaths of the taker's document in a request, of each invoice of an answer, and the
    // expression that keeps the invoices of the taker of the last query. The filter is
    // returned complete, the taker's document in it as a safe XPath literal.
    virtual std::string RetornaXPathCnpjTomador() const;
    virtual std::string RetornaXPathCpfTomador() const;
    virtual std::string RetornaXPathNfse() const;
    virtual std::string RetornaXPathFiltroTomador() const;

    // Building blocks of the builders, on the templates of the query's city and padrão.
    // Values are XML-escaped here.
    // "PeriodoEmissao.xml" with the two dates.
    virtual std::string MontarPeriodoEmissao(TkvoCustomNFSe& Visitor, const std::string& DataInicial,
                                             const std::string& DataFinal);
    // "Tomador.xml" with <Cnpj> and the registration, or "TomadorCnpj.xml" with <Cnpj> alone
    // when one of them is empty.
    virtual std::string MontarTomadorCnpj(TkvoCustomNFSe& Visitor, const std::string& Cnpj,
                                          const std::string& InscricaoMunicipal);
    // "TomadorCnpj.xml" with <Cpf>.
    virtual std::string MontarTomadorCpf(TkvoCustomNFSe& Visitor, const std::string& Cpf);
    // The text of a template of the query's city and padrão (with its "custom." override).
    // A template that cannot be found or read raises EkvoNFSeLoadTemplateException.
    virtual std::string CarregarTemplate(TkvoCustomNFSe& Visitor, const std::string& NomeTemplate);
    // Corpo in the SOAP envelope template of the padrão.
    virtual std::string MontarEnvelope(TkvoCustomNFSe& Visitor, const std::string& Corpo);
    // Posts Xml to the address of Tipo in the servers file, with the SOAP values of the city
    // settings of the query's city, through the command's own transport object.
    virtual std::string EnviarPorSoap(TkvoCustomNFSe& Visitor, TkvoServicoNfse Tipo,
                                      const std::string& Xml, const std::string& NomeServico,
                                      const std::string& NomeSoapAction);
    // The address of Tipo in section FCidade of Servidores ("NFSe" as the fallback);
    // EkvoNFSeAddressException when there is none.
    virtual std::string ObterEnderecoServico(TkvoServicoNfse Tipo, const rtl::TMemIniFile& Servidores,
                                             const std::string& NomeServico);

    // The values of the last execution.
    const std::string& GetCpfCnpjTomador() const { return FCpfCnpjTomador; }
    const std::string& Cidade() const { return FCidade; }
    const std::string& Padrao() const { return FPadrao; }

    // ---- request builders, one per padrão (kvoNotasTomadasBuilders.cpp) ------------------
    // A builder fills its provider's templates, checks what its provider requires
    // (EkvoNFSeCheckParams) and returns the complete request.
    using Montador = std::string (TkvoConsultarNotasTomadasAbrasf::*)(TkvoCustomNFSe&,
                                                                     const TkvoDadosNotasTomadas&);
    struct PadraoNotasTomadas {
        const char* Nome;
        // nullptr: the padrão is accepted but has no request (its query is refused).
        Montador Montar;
    };
    // The accepted padrões, in the order the query dispatches on.
    static std::span<const PadraoNotasTomadas> Padroes();
    // The row of aPadrao (letter case ignored); nullptr when it is not accepted.
    static const PadraoNotasTomadas* ProcurarPadrao(std::string_view aPadrao);

    virtual std::string MontarBETHA(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarFIORILLI(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarWEBISS20(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarSAATRI(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarSEMFAZONLINE(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarSAOPAULO(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarISSNETONLINE(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarINTERSOL(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarTHEMA(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarRIODEJANEIRO(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarCURITIBA(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarDevel(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarABACO(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarTINUS(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarSH3(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarMARINGA(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarCPQD(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarGOVBR20(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarPublica(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarSIMPLISS20(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarCOPLAN(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarMETROPOLIS(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarSYSISSONLINE(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarBELOHORIZONTE(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarGINFES(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarFISCO20(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarISSLEGAL(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarENotaFiscal(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarTributusWS(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarGOVDIGITAL(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarSigCorp(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarEL20(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarSIL20(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarBLUMENAU(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    virtual std::string MontarISSNETONLINE30(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);

protected:
    void RegisterParams() override;

    // ---- the small pieces the builders share ----------------------------------------------
    // A template of the query's padrão, compressed unless told otherwise.
    std::string Modelo(TkvoCustomNFSe& V, const std::string& aNome, bool aComprimir = true);
    // Modelo(aNome) filled with aValores (PreencherModelo).
    std::string Aplicar(TkvoCustomNFSe& V, const std::string& aNome,
                        std::vector<std::string> aValores, bool aComprimir = true);
    // aModelo's "%s" filled in order; values beyond its placeholders are left out, fewer
    // values than placeholders raise EkvoNFSeLoadTemplateException naming aNome.
    static std::string PreencherModelo(const std::string& aNome, const std::string& aModelo,
                                       std::vector<std::string> aValores);
    // "Cnpj.xml" for 14 characters, else "Cpf.xml" (so an empty document gives the CPF form).
    std::string Doc(TkvoCustomNFSe& V, const std::string& aDocumento);
    // "Cpf.xml" for 11 characters, "Cnpj.xml" for 14, else the empty text.
    std::string Doc11(TkvoCustomNFSe& V, const std::string& aDocumento, bool aComprimir = true);
    // A mark that stands for the credential aValor (escaped) in the request while it is logged;
    // EnviarSOAP puts the value in its place on the wire only.
    std::string Credencial(const std::string& aValor);
    // The empty text for an empty registration, else aLiteral (one "%s") with it.
    static std::string IM(const std::string& aInscricao,
                          const std::string& aLiteral = "<InscricaoMunicipal>%s</InscricaoMunicipal>");
    // Template aNome filled with the two dates.
    std::string Per(TkvoCustomNFSe& V, const std::string& aNome, const TkvoDadosNotasTomadas& d);
    // EkvoNFSeCheckParams when the consulting party's document, or (aExigeInscricao) its
    // registration, is empty.
    static void ValidarPrestadorTomadas(const std::string& aDocumento, const std::string& aInscricao,
                                        bool aExigeInscricao);
    // aXml signed for the padrão (SAOPAULO, Publica, SIL20) with the engine's certificate.
    std::string AssinarPedido(TkvoCustomNFSe& V, const std::string& aXml);
    // The literal of element aElemento (one "%s") in a provider's namespace: the query city's
    // key "NamespaceBaseTomadas" (the host part, a setting with no default) followed by
    // aCaminho.
    std::string LiteralNoNamespace(TkvoCustomNFSe& V, const std::string& aElemento,
                                   const std::string& aCaminho);

private:
    // The consulting party, period, taker and page in "ConsultarNotasTomadas.xml"; the blocks
    // of the documents and registrations as the caller made them.
    std::string FormaComum(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d, const std::string& PD,
                           const std::string& PIM, const std::string& PER, const std::string& TD,
                           const std::string& TIM);
    std::string ConsultaWebIss(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    std::string ConsultaServicoTomado(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d);
    // EL20, SIL20 and BLUMENAU: the names of their fragment templates, whether the taker's
    // registration goes in and whether the body is signed.
    struct FormaConsultaNfseTomada {
        const char* Cpf;
        const char* Cnpj;
        const char* Periodo;
        const char* Prestador;
        bool ComInscricaoTomador;
        bool Assinar;
    };
    std::string ConsultaNfseTomada(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d,
                                   const FormaConsultaNfseTomada& aForma);
    std::string DocumentoPorTamanho(TkvoCustomNFSe& V, const std::string& aDocumento,
                                    const char* aCpf, const char* aCnpj, bool aComprimir);
    // The engine's current city's key aChave (not the query's city).
    static std::string ChaveCidadeMotor(TkvoCustomNFSe& V, const std::string& aChave);
    std::string MontarRequisicao(TkvoCustomNFSe& V);
    // Full path of a template of the query's city and padrão.
    std::string LocalizarTemplate(TkvoCustomNFSe& V, const std::string& NomeTemplate);
    // The engine's transport, signing and certificate settings in the command's own
    // transport object.
    void ConfigurarSessao(TkvoCustomNFSe& V);

    std::string FCidade;
    std::string FPadrao;
    std::string FCpfCnpjTomador;
    // (mark, escaped value) of the credentials of the request being built.
    std::vector<std::pair<std::string, std::string>> FCredenciais;
};

// "ConsultarNotasTomadas_ViaProxy": the unified entry. Parameters, in order: NomeCidade,
// DocumentoTomador, IMTomador, DocumentoPrestadorConsulente, IMPrestadorConsulente,
// DataInicial, DataFinal, Pagina, Extras. Copies them into the active collection's
// "ConsultarNotasTomadas" (fourteen zeros as the taker when the city's
// "naoObrigaTomadorNaConsultaDeTomadas" is 1 and none is given), runs it and answers with its
// Response.
class TkvoConsultarNotasTomadas_ProxyNFSeAbrasf : public TkvoConsultaBase_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNotasTomadas_ProxyNFSeAbrasf)

protected:
    void RegisterParams() override;
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

}  // namespace kvo
