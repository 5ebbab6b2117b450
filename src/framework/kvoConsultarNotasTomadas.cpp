// The taken-invoice query: the city and padrão of the query, the checks and normalisation of
// its values, the envelope and templates of that padrão, the post with the city's SOAP values,
// the log identifier, and the unified command over it.
#include "framework/kvoConsultarNotasTomadas.h"

#include <exception>
#include <string>
#include <string_view>

#include "engine/kvoConfiguracoesWebService.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "platform/baltrix/baltrix.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo {

namespace {

constexpr const char* kComunicacaoPrefixo = "Ocorreu um erro durante a comunicação com o servidor: ";
// Exactly these characters: some services compare the header literally.
constexpr const char* kSoapContentType = "text/xml; charset=\"utf-8\"";
// The last resort, after the city's HttpLibs key and the engine's own setting have both turned out
// empty.
constexpr const char* kHttpLibsPadrao = "wininet,sbb";
// The taker of a unified query that names none (see the proxy below).
constexpr const char* kTomadorAusente = "00000000000000";

// The SOAP action (city key and default) and the servers-file key of each operation kind;
// a kind without a row takes the caller's action and the general address.
struct ServicoTomadas {
    TkvoServicoNfse Tipo;
    const char* ChaveSoapAction;
    const char* SoapActionPadrao;
    const char* ChaveServidor;
};

// ssnOther has no row on purpose of the lookup: ObterEnderecoServico treats it apart, taking the
// address key from the caller's service name.
constexpr ServicoTomadas kServicos[] = {
    {ssnRecepcionarLoteRps, "SoapActionRecepcionarLoteRps", "RecepcionarLoteRps", "NFSeRecepcionarLoteRps"},
    {ssnConsultarSituacaoLoteRps, "SoapActionConsultarSituacaoLoteRps", "ConsultarSituacaoLoteRps",
     "NFSeConsultarSituacaoLoteRps"},
    {ssnConsultarLoteRps, "SoapActionConsultarLoteRps", "ConsultarLoteRps", "NFSeConsultarLoteRps"},
    {ssnConsultarNfsePorRps, "SoapActionConsultarNfsePorRps", "ConsultarNfsePorRps",
     "NFSeConsultarNfsePorRps"},
    {ssnConsultarNfse, "SoapActionConsultarNfse", "ConsultarNfse", "NFSeConsultarNfse"},
    {ssnCancelarNfse, "SoapActionCancelarNfse", "CancelarNfse", "NFSeCancelarNfse"},
    {ssnConsultarNfseTomadas, "SoapActionConsultarNfseTomadas", "ConsultarNfseTomadas",
     "NFSeConsultarNfseTomadas"},
};

// The result points into the constant table and stays valid for the whole run. A nullptr is no
// error: the callers then keep the action and address they already have.
const ServicoTomadas* Servico(TkvoServicoNfse aTipo) {
    for (const ServicoTomadas& servico : kServicos)
        if (servico.Tipo == aTipo) return &servico;
    return nullptr;
}

// Padrões whose providers have an operation of their own for taken invoices.
constexpr std::string_view kPadroesServicoTomadas[] = {
    "WEBISS20", "SAATRI",   "SAOPAULO", "ISSNETONLINE", "MARINGA",        "CPQD",
    "GOVBR20",  "SIMPLISS20", "FISCO20", "GOVDIGITAL", "ISSNETONLINE20", "ISSNETONLINE30",
};

// Padrões whose body goes into "envelope_soapTomadas.xml".
constexpr std::string_view kPadroesEnvelopeTomadas[] = {
    "BETHA", "WEBISS20", "ISSNETONLINE", "THEMA", "TINUS", "MARINGA", "CPQD", "SIMPLISS20",
};

// The array is taken by reference so that N is deduced, and a list can grow without a count to
// update. Letter case is ignored, as in the other comparisons of FPadrao.
template <size_t N>
bool Contem(const std::string_view (&aLista)[N], std::string_view aPadrao) {
    for (const std::string_view item : aLista)
        if (rtl::SameText(item, aPadrao)) return true;
    return false;
}

// Shared by the two refusals in MontarRequisicao, a padrão that is not in the table and one whose
// row has no builder, so that the caller reads the same text for both.
std::string MensagemPadraoInexistente(const std::string& aPadrao) {
    return "Erro ao realizar a consulta de notas tomadas: Para o padrão " + aPadrao +
           " a consulta de notas tomadas não existe.";
}

// A test of length alone, 11 for a CPF and 14 for a CNPJ; neither the characters nor the check
// digits are examined. Mask characters must be gone before the call.
bool CpfOuCnpj(const std::string& aDocumento) {
    const size_t tamanho = rtl::CodePointLength(aDocumento);
    return tamanho == 11 || tamanho == 14;
}

// A date in the forms the query accepts ("YYYY-MM-DD", "DD/MM/YYYY", "DD-MM-YYYY") as
// "yyyy-mm-dd".
std::string NormalizarData(std::string aData) {
    // A first dash at index 2 marks the day-first form: "31-01-2024" becomes "31/01/2024", while
    // "2024-01-31" has its first dash at index 4 and passes unchanged.
    if (aData.find('-') == 2) aData = rtl::StringReplace(aData, "-", "/", rtl::rfReplaceAll);
    try {
        return ReformatDateText(aData, "yyyy-mm-dd");
    } catch (const std::exception& e) {
        // The message quotes aData after the replacement above, so a refused day-first date
        // appears with slashes.
        throw EkvoNFSeCheckParams(rtl::ExceptionMessage(e) + ". Formato da data: " + aData +
                                  " está inválida. Formatos aceitos \"YYYY-MM-DD\", \"DD/MM/YYYY\" "
                                  "ou \"DD-MM-YYYY\".");
    }
}

// The first value an XPath selects in a request, read as it was sent or with its embedded
// part unwrapped. A request that is no XML has no identifier: the identifier only names
// the log files, and the request must still go out.
bool ValorNoPedido(const std::string& aXml, const std::string& aXPath, std::string& aValor) {
    // On a false return aValor is left as it was, whether nothing was selected or the text could
    // not be parsed, so a caller can go on to another XPath with the same variable.
    try {
        TkvoXPath documento;
        documento.SetXml(aXml);
        if (!documento.SelectSingleNode(aXPath)) return false;
        aValor = documento.SelectedNode().Text();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// ---- TkvoConsultarNotasTomadasAbrasf -------------------------------------------------------

void TkvoConsultarNotasTomadasAbrasf::RegisterParams() {
    TkvoSOAPItem::RegisterParams();
    // These names are the ones MontarRequisicao loads and the unified command fills in, so a
    // rename has to be made in all three places.
    for (const char* nome : {"NomeCidade", "DocumentoTomador", "IMTomador", "DocumentoPrestador",
                             "IMPrestador", "DataInicial", "DataFinal", "Pagina", "Extras"})
        Parametros().Add(nome);
}

std::string TkvoConsultarNotasTomadasAbrasf::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // The markers are numbered by the size of this list. Entries left from an earlier run would
    // shift the numbers and keep old credentials in memory for the next post.
    FCredenciais.clear();
    try {
        return MontarRequisicao(Visitor);
    } catch (const std::exception& e) {
        // The caller sees one class for every problem of the query's values and templates.
        throw EkvoNFSeException(rtl::ExceptionMessage(e));
    }
}

// Works in a fixed order: city, padrão, values, then the builder of the padrão. On the way it sets
// FCidade, FPadrao and FCpfCnpjTomador, which the choice of service, the templates, the XPaths and
// the post read later, so those methods give the right answer only after this one has run.
std::string TkvoConsultarNotasTomadasAbrasf::MontarRequisicao(TkvoCustomNFSe& Visitor) {
    const TkvoParams& p = Parametros();

    const std::string nome = p.LoadParam("NomeCidade", true, "");
    const rtl::TStringList& cidades = Visitor.GetListaRelacaoCidadeCodigoIBGE();
    const int linha = cidades.IndexOfName(nome);
    if (linha < 0)
        throw kvoNFSeException::EkvoException(
            "Valor inválido para Local: %s. A cidade deve ser configurada com NomeCidade+UF, sem "
            "acentos e/ou espaços. Por exemplo \"SaoPauloSP\" ou \"SalvadorBA\".",
            {nome});
    const std::string alvo = cidades.ValueFromIndex(linha);
    // An entry may point to another city of the list, and that link is followed one step. With
    // "AbcSP=XyzSP" and an entry for XyzSP, a query for AbcSP uses XyzSP; with "AbcSP=1234567" and
    // no entry of that name, it stays with AbcSP.
    FCidade = cidades.IndexOfName(alvo) >= 0 ? alvo : nome;

    // The city's own name is the default, so a city without a CollectionName key is looked up as a
    // padrão of that name.
    FPadrao = ReadCityIniValue(FCidade, Visitor.ArquivoLocais(), "CollectionName", FCidade,
                               Visitor.Ambiente());
    const PadraoNotasTomadas* padrao = ProcurarPadrao(FPadrao);
    // Refused before the values are read, so a city that cannot be queried is reported as such and
    // not as a missing parameter.
    if (padrao == nullptr) throw EkvoNFSeOperacaoIndisponivelException(MensagemPadraoInexistente(FPadrao));

    TkvoDadosNotasTomadas d;
    d.DocumentoTomador = p.LoadParam("DocumentoTomador", true, "");
    d.IMTomador = p.LoadParam("IMTomador", false, "");
    d.DocumentoPrestador = p.LoadParam("DocumentoPrestador", false, "");
    d.IMPrestador = p.LoadParam("IMPrestador", false, "");
    d.DataInicial = p.LoadParam("DataInicial", true, "");
    // The end date may be left out for the Publica padrão alone.
    d.DataFinal = p.LoadParam("DataFinal", !rtl::SameText(FPadrao, "Publica"), "");
    d.Pagina = p.LoadParam("Pagina", true, "1");
    d.Extras = p.LoadParam("Extras", false, "");

    // The mask has to go before the length test: "111.222.333-44" is 14 characters long and would
    // pass for a CNPJ, while its 11 digits are a CPF.
    d.DocumentoTomador = RemoveMaskChars(d.DocumentoTomador);
    d.DocumentoPrestador = RemoveMaskChars(d.DocumentoPrestador);
    if (!CpfOuCnpj(d.DocumentoTomador))
        throw EkvoNFSeCheckParams(
            "Parametro invalido: O valor do campo: aDocumentoTomador deve ser um CPF ou CNPJ.");
    // Kept without its mask for RetornaXPathFiltroTomador, which picks the element name by the
    // length of this value.
    FCpfCnpjTomador = d.DocumentoTomador;
    // The provider is optional, so a blank one skips the test; one that is given has to meet the
    // same length rule as the taker.
    if (!rtl::Trim(d.DocumentoPrestador).empty() && !CpfOuCnpj(d.DocumentoPrestador))
        throw EkvoNFSeCheckParams(
            "Parametro invalido: O valor do campo: aDocumentoPrestadorConsulente deve ser um CPF "
            "ou CNPJ.");

    try {
        // The number itself is dropped, since the call serves as a check. The text goes on as the
        // caller wrote it, so "01" reaches the builder as "01".
        rtl::StrToInt(d.Pagina);
    } catch (const std::exception& e) {
        throw EkvoNFSeCheckParams(rtl::ExceptionMessage(e) +
                                  ". Parâmetro inválido: O valor do campo: aPagina deve ser um número.");
    }

    // From here on the builders can rely on "yyyy-mm-dd" in both dates, except that the end date
    // may be blank.
    d.DataInicial = NormalizarData(d.DataInicial);
    if (!rtl::Trim(d.DataFinal).empty()) d.DataFinal = NormalizarData(d.DataFinal);

    // A padrão without a request is refused here, before anything could be posted.
    if (padrao->Montar == nullptr) throw EkvoNFSeOperacaoIndisponivelException(MensagemPadraoInexistente(FPadrao));
    // The row holds a pointer to a member function, called on this object, so a builder reaches
    // the city, padrão and credential list set up by this run.
    return (this->*(padrao->Montar))(Visitor, d);
}

// Depends on FPadrao, so it is meaningful once the request has been built. The kind returned
// selects both the SOAP action and the address key in EnviarPorSoap.
TkvoServicoNfse TkvoConsultarNotasTomadasAbrasf::RetornaTipoServico() const {
    if (Contem(kPadroesServicoTomadas, FPadrao)) return ssnConsultarNfseTomadas;
    // ABACO has the separate operation in version 2.04 alone. Without an engine the version cannot
    // be read, and the query falls back to the general ConsultarNfse operation.
    if (rtl::SameText(FPadrao, "ABACO") && Visitor() != nullptr &&
        ChaveCidadeMotor(*Visitor(), "VersaoAbrasf") == "2.04")
        return ssnConsultarNfseTomadas;
    return ssnConsultarNfse;
}

std::string TkvoConsultarNotasTomadasAbrasf::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    // The credentials are put into a copy, immediately before the post. The caller's Xml keeps its
    // markers, so whatever is logged from it shows no credential.
    std::string envio = Xml;
    // The closing asterisks keep the markers apart: "***CREDENCIAL1***" does not occur inside
    // "***CREDENCIAL10***", so replacing the first cannot damage the tenth.
    for (const auto& [marca, valor] : FCredenciais) envio = rtl::StringReplace(envio, marca, valor, rtl::rfReplaceAll);
    return EnviarPorSoap(Visitor, RetornaTipoServico(), envio, RetornaNomeServico(), RetornaSoapActionName());
}

// Gives a builder a marker to write in place of a secret and remembers the pair until EnviarSOAP
// resolves it. The first call of a run returns "***CREDENCIAL1***", the next "***CREDENCIAL2***",
// even for an equal value.
std::string TkvoConsultarNotasTomadasAbrasf::Credencial(const std::string& aValor) {
    // Letters, digits and asterisks pass unchanged through every correction and escaping a
    // request goes through before it is logged.
    std::string marca = "***CREDENCIAL" + std::to_string(FCredenciais.size() + 1) + "***";
    // The value is escaped at this point because EnviarSOAP inserts it as plain text, with no
    // further step that could protect a '&' or '<' in it.
    FCredenciais.emplace_back(marca, XmlEscape(aValor));
    return marca;
}

std::string TkvoConsultarNotasTomadasAbrasf::ObterIdentificadorEnvio(const std::string& Xml) {
    // A declaration is legal only at the very start of a document. One that belongs to an embedded
    // request would end up in the middle after unwrapping and make the text unparsable.
    std::string x = rtl::StringReplace(Xml, "<?xml version=\"1.0\" encoding=\"utf-8\"?>", "", rtl::rfReplaceAll);
    x = rtl::StringReplace(x, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "", rtl::rfReplaceAll);

    std::string valor;
    // Two readings are tried in turn, the embedded part unwrapped and then the whole text
    // unescaped. Within each the CNPJ is sought before the CPF, and the first value found ends the
    // search.
    for (const std::string& documento : {UnwrapEmbeddedXml(RemoveCData(x)), XmlUnescape(RemoveCData(x))}) {
        if (ValorNoPedido(documento, RetornaXPathCnpjTomador(), valor) ||
            ValorNoPedido(documento, RetornaXPathCpfTomador(), valor))
            return valor;
    }
    // No identifier is a normal outcome here, not an error.
    return {};
}

// ---- XPaths --------------------------------------------------------------------------------

std::string TkvoConsultarNotasTomadasAbrasf::RetornaXPathCnpjTomador() const {
    // The paths compare local-name(), so they match whatever namespace or prefix the request gives
    // its elements.
    if (rtl::SameText(FPadrao, "SAOPAULO")) return R"(//*[local-name()="CPFCNPJ"]/*[local-name()="CNPJ"])";
    // This path ends at CpfCnpj itself, with no Cnpj child below it, so for CURITIBA it matches
    // without regard to which kind of document the element holds.
    if (rtl::SameText(FPadrao, "CURITIBA"))
        return R"(//*[local-name()="Tomador"]/*[local-name()="CpfCnpj"])";
    return R"(//*[local-name()="Tomador"]/*[local-name()="CpfCnpj"]/*[local-name()="Cnpj"])";
}

std::string TkvoConsultarNotasTomadasAbrasf::RetornaXPathCpfTomador() const {
    if (rtl::SameText(FPadrao, "SAOPAULO")) return R"(//*[local-name()="CPFCNPJ"]/*[local-name()="CPF"])";
    return R"(//*[local-name()="Tomador"]/*[local-name()="CpfCnpj"]/*[local-name()="Cpf"])";
}

std::string TkvoConsultarNotasTomadasAbrasf::RetornaXPathNfse() const {
    return R"(//*[local-name()="CompNfse"])";
}

std::string TkvoConsultarNotasTomadasAbrasf::RetornaXPathFiltroTomador() const {
    // Written as an XPath literal, so a quote in the value cannot end the string and change the
    // expression.
    const std::string documento = xml::XPathLiteral(FCpfCnpjTomador);
    if (rtl::SameText(FPadrao, "SAOPAULO"))
        return R"(//*[local-name()="CPFCNPJTomador"]/*[(local-name()="CNPJ" or local-name()="CPF") and text()=)" +
               documento + "]";
    std::string filtro;
    // At most one of the two conditions holds: 11 characters add a Cpf step and 14 a Cnpj step.
    // With another length the path would end at CpfCnpj and select takers without filtering, which
    // the check in MontarRequisicao rules out for a query it accepted.
    const size_t tamanho = rtl::CodePointLength(FCpfCnpjTomador);
    if (tamanho == 11) filtro = R"(/*[local-name()="Cpf" and text()=)" + documento + "]";
    if (tamanho == 14) filtro = R"(/*[local-name()="Cnpj" and text()=)" + documento + "]";
    return R"(//*[local-name()="Tomador" or local-name()="TomadorServico"]/*[local-name()="IdentificacaoTomador"]/*[local-name()="CpfCnpj"])" +
           filtro;
}

// ---- templates and envelope ----------------------------------------------------------------

std::string TkvoConsultarNotasTomadasAbrasf::LocalizarTemplate(TkvoCustomNFSe& V,
                                                                const std::string& NomeTemplate) {
    // The section is that of the queried city, FCidade, which may differ from the city the engine
    // is working for.
    const std::string secao = GetCitySection(FCidade, V.ArquivoLocais(), V.Ambiente());
    return FindTemplateOrSchemaFile(V.DiretorioTemplates(), V.DiretorioEsquemas(), secao, FPadrao,
                                    NomeTemplate, strTemplate, "");
}

std::string TkvoConsultarNotasTomadasAbrasf::CarregarTemplate(TkvoCustomNFSe& Visitor,
                                                               const std::string& NomeTemplate) {
    try {
        // The path is already the query's own; the engine's resolution would look for it
        // under the engine's city and collection again.
        return Visitor.TkvoNFSeGov::LoadTemplate(LocalizarTemplate(Visitor, NomeTemplate));
    } catch (const std::exception& e) {
        // Gives a template problem its own class for direct callers; during MontarXMLEnvio it is
        // turned once more into EkvoNFSeException.
        throw EkvoNFSeLoadTemplateException(rtl::ExceptionMessage(e));
    }
}

std::string TkvoConsultarNotasTomadasAbrasf::MontarEnvelope(TkvoCustomNFSe& Visitor,
                                                             const std::string& Corpo) {
    // The list of padrões is consulted first, and the GOVBR20 version matters only for a padrão
    // outside it. Whatever matches neither takes the plain envelope.
    std::string nome = "envelope_soap.xml";
    if (Contem(kPadroesEnvelopeTomadas, FPadrao))
        nome = "envelope_soapTomadas.xml";
    else if (rtl::SameText(FPadrao, "GOVBR20") && ChaveCidadeMotor(Visitor, "VersaoConsulta") == "2.02")
        nome = "envelope_soap_2.02.xml";
    // The template is compacted before the body goes in, so white space inside the body is left as
    // the builder made it.
    return PreencherModelo(nome, CompactXmlText(CarregarTemplate(Visitor, nome)), {Corpo});
}

std::string TkvoConsultarNotasTomadasAbrasf::MontarPeriodoEmissao(TkvoCustomNFSe& Visitor,
                                                                   const std::string& DataInicial,
                                                                   const std::string& DataFinal) {
    return Aplicar(Visitor, "PeriodoEmissao.xml", {XmlEscape(DataInicial), XmlEscape(DataFinal)});
}

std::string TkvoConsultarNotasTomadasAbrasf::MontarTomadorCnpj(TkvoCustomNFSe& Visitor,
                                                                const std::string& Cnpj,
                                                                const std::string& InscricaoMunicipal) {
    // The tags are written here and the value alone is escaped, because the template receives the
    // fragment as markup.
    const std::string documento = "<Cnpj>" + XmlEscape(Cnpj) + "</Cnpj>";
    // Tomador.xml needs both values; when one is empty the shorter template is used and no
    // municipal registration is sent.
    if (!Cnpj.empty() && !InscricaoMunicipal.empty())
        return Aplicar(Visitor, "Tomador.xml", {documento, XmlEscape(InscricaoMunicipal)});
    return Aplicar(Visitor, "TomadorCnpj.xml", {documento});
}

std::string TkvoConsultarNotasTomadasAbrasf::MontarTomadorCpf(TkvoCustomNFSe& Visitor, const std::string& Cpf) {
    // The CNPJ template serves for a CPF too, since the element name comes with the argument. A
    // municipal registration is not part of this form.
    return Aplicar(Visitor, "TomadorCnpj.xml", {"<Cpf>" + XmlEscape(Cpf) + "</Cpf>"});
}

// ---- the post ------------------------------------------------------------------------------

std::string TkvoConsultarNotasTomadasAbrasf::ObterEnderecoServico(TkvoServicoNfse Tipo,
                                                                   const rtl::TMemIniFile& Servidores,
                                                                   const std::string& NomeServico) {
    // The general NFSe address is read first and then serves as the default of the specific key.
    // With NFSe=A and NFSeConsultarNfseTomadas=B a taken-invoice query goes to B; without the
    // second key it goes to A.
    std::string url = Servidores.ReadString(FCidade, "NFSe", "");
    if (const ServicoTomadas* servico = Servico(Tipo)) {
        url = Servidores.ReadString(FCidade, servico->ChaveServidor, url);
    } else if (Tipo == ssnOther) {
        // For ssnOther the service name is the key to read, so an empty name is refused even when
        // a general address exists.
        if (NomeServico.empty()) throw EkvoNFSeAddressException("Nome do serviço não definido.");
        url = Servidores.ReadString(FCidade, NomeServico, url);
    }
    if (url.empty())
        throw EkvoNFSeAddressException("Servidor para NFSe não definido no arquivo: %s", {Servidores.FileName()});
    return url;
}

std::string TkvoConsultarNotasTomadasAbrasf::EnviarPorSoap(TkvoCustomNFSe& Visitor, TkvoServicoNfse Tipo,
                                                            const std::string& Xml,
                                                            const std::string& NomeServico,
                                                            const std::string& NomeSoapAction) {
    // Everything below is covered, not just the post: a missing address or an unreadable settings
    // file also leaves this method as a communication error.
    try {
        rtl::TMemIniFile servidores(Visitor.Ambiente() == akProducao ? Visitor.ArquivoServidoresProd()
                                                                     : Visitor.ArquivoServidoresHom());
        // Merged before any address is read, so that the custom settings take part in the lookups
        // below.
        MergeCustomSettings(servidores, servidores.FileName());
        rtl::TMemIniFile locais;
        LoadCitiesIni(locais, Visitor.ArquivoLocais());
        // The action, result tag, namespace and transport keys come from this section of the
        // cities file, while addresses and SoapURI are read from the servers file under FCidade
        // itself.
        const std::string secao = ResolveCitySection(FCidade, locais, Visitor.Ambiente());
        const auto chave = [&](const char* aChave) { return locais.ReadString(secao, aChave, ""); };

        std::string acao = NomeSoapAction;
        // For a kind with a row the caller's action is replaced by the city's key, or by the
        // default of the row. NomeSoapAction survives for the other kinds.
        if (const ServicoTomadas* servico = Servico(Tipo))
            acao = locais.ReadString(secao, servico->ChaveSoapAction, servico->SoapActionPadrao);

        const std::string url = ObterEnderecoServico(Tipo, servidores, NomeServico);

        // A ResultTag of the city wins. Otherwise the name is built from the action without ':'
        // and '#', so "ns:ConsultarNfse" gives "nsConsultarNfseResult"; PreencheResultTag "0"
        // turns this off and leaves the tag empty.
        std::string resultado = chave("ResultTag");
        if (resultado.empty() && chave("PreencheResultTag") != "0")
            for (const char c : acao + "Result")
                if (c != ':' && c != '#') resultado.push_back(c);

        std::string ns = chave("TargetNamespace");
        std::string cabecalhoAcao = acao;
        // With a TargetNamespace the action is sent as it stands. Without one, the SoapURI
        // supplies the namespace and the prefix of the header: "urn:x" and "ConsultarNfse" give
        // the namespace "urn:x" and the action "urn:x/ConsultarNfse".
        if (ns.empty()) {
            cabecalhoAcao = servidores.ReadString(FCidade, "SoapURI", "") + "/" + acao;
            ns = servidores.ReadString(FCidade, "SoapURI", kSoapURIPadrao);
        }

        // Has to come before the assignments that follow, because it overwrites the whole set of
        // connection settings and an encoding set earlier would be lost.
        ConfigurarSessao(Visitor);
        TkvoBaltrix& gov = GetGov();
        gov.Http().Encoding = chave("WebServiceEncoding");
        gov.Http().ContentType = kSoapContentType;
        // The most specific setting wins: the city's key, then the engine's, then the built-in
        // list.
        std::string httpLibs = chave("HttpLibs");
        if (httpLibs.empty()) httpLibs = Visitor.HttpLibs();
        if (httpLibs.empty()) httpLibs = kHttpLibsPadrao;
        gov.Configure("HttpLibs", httpLibs);
        return gov.PostSOAP(url, Xml, cabecalhoAcao, resultado, ns, /*repeatable=*/true);
    } catch (const std::exception& e) {
        throw EkvoNFSeComunicationServerErrorException(kComunicacaoPrefixo + rtl::ExceptionMessage(e));
    } catch (...) {
        throw EkvoNFSeComunicationServerErrorException(std::string(kComunicacaoPrefixo) + "erro desconhecido.");
    }
}

void TkvoConsultarNotasTomadasAbrasf::ConfigurarSessao(TkvoCustomNFSe& V) {
    // The engine's own transport object holds the engine's settings as every other post of the
    // engine sends them (certificate, proxy, time-out, the host's trusted authorities and its
    // choice on server certificates); this command posts with the same ones.
    const TkvoBaltrix& motor = V.GetGov();
    TkvoBaltrix& gov = GetGov();
    // Assigned into this command's own transport, so the encoding and content type set for the
    // query do not reach the engine's later posts.
    gov.Http() = motor.Http();
    gov.Signer() = motor.Signer();
    gov.SetComponente("NFSE");
    // Set after the copy, which has just brought in the engine's content type.
    gov.Http().ContentType = kSoapContentType;
}

// Reads the key for the engine's city, not for FCidade as the rest of the query does. A missing
// key gives an empty text, so a version comparison with it is false.
std::string TkvoConsultarNotasTomadasAbrasf::ChaveCidadeMotor(TkvoCustomNFSe& V, const std::string& aChave) {
    return ReadCityIniValue(V.Cidade(), V.ArquivoLocais(), aChave, "", V.Ambiente());
}

// ---- TkvoConsultarNotasTomadas_ProxyNFSeAbrasf ---------------------------------------------

void TkvoConsultarNotasTomadas_ProxyNFSeAbrasf::RegisterParams() {
    TkvoConsultaBase_ProxyNFSeAbrasf::RegisterParams();
    // The provider's two names carry the suffix Consulente here and not in the inner query;
    // InternalExecute maps one set to the other.
    for (const char* nome : {"NomeCidade", "DocumentoTomador", "IMTomador", "DocumentoPrestadorConsulente",
                             "IMPrestadorConsulente", "DataInicial", "DataFinal", "Pagina", "Extras"})
        Parametros().Add(nome);
}

void TkvoConsultarNotasTomadas_ProxyNFSeAbrasf::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Calls the root command's step directly, passing over the one of the immediate base class.
    TkvoCollectionItem::InternalExecute(Visitor);
    if (Visitor == nullptr) throw EkvoNFSeCheckParams("O comando foi executado sem o componente NFSe.");
    const TkvoParams& proprios = Parametros();
    // The inner command belongs to the engine and can be reused, so its nine parameters are all
    // written below, empty ones included; a value from an earlier run would otherwise slip into
    // this query.
    TkvoCollectionItem& consulta = Visitor->Comando("ConsultarNotasTomadas");
    TkvoParams& p = consulta.Parametros();

    p.SetParametroByName("NomeCidade", proprios.GetParametroByName("NomeCidade"));
    // The key is read for the engine's city, even when NomeCidade names another one.
    const std::string semTomador = ReadCityIniValue(Visitor->Cidade(), Visitor->ArquivoLocais(),
                                                    "naoObrigaTomadorNaConsultaDeTomadas", "",
                                                    Visitor->Ambiente());
    std::string tomador = proprios.GetParametroByName("DocumentoTomador");
    // Substituted only where the city allows a query without a taker, because the inner command
    // requires the document and checks its length. In other cities an empty value is passed on for
    // that check to refuse.
    if (semTomador == "1" && tomador.empty()) tomador = kTomadorAusente;
    p.SetParametroByName("DocumentoTomador", tomador);
    p.SetParametroByName("IMTomador", proprios.GetParametroByName("IMTomador"));
    p.SetParametroByName("DocumentoPrestador", proprios.GetParametroByName("DocumentoPrestadorConsulente"));
    p.SetParametroByName("IMPrestador", proprios.GetParametroByName("IMPrestadorConsulente"));
    for (const char* nome : {"DataInicial", "DataFinal", "Pagina", "Extras"})
        p.SetParametroByName(nome, proprios.GetParametroByName(nome));

    // An exception from the inner command passes straight through, so the response is set only for
    // a query that completed.
    consulta.Execute(Visitor);
    SetResponse(consulta.Response());
}

}  // namespace kvo
