/*
 * Checks an outgoing XML against the schema named by a mapping file, and turns an issued invoice
 * into a print link or a PDF on disk. Both PDF commands first run the engine's link command, then
 * give a transport the engine's connection settings and have it write the answer to the path in
 * CaminhoCompletoArquivo. That file is accepted after a size check and a look at its first bytes,
 * and its path becomes the response. The print service's address is shared by the whole process
 * behind a mutex, and has to be set before the command that posts to it runs.
 */
#include "framework/kvoCollectionUtils.h"

#include <fstream>
#include <mutex>
#include <string_view>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "platform/baltrix/baltrix.h"
#include "platform/corrado/corrado.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo {

namespace {

// Sixty seconds, used for the SBB download mode.
constexpr long kTimeOutSbbMs = 60'000;

// A function-local static is built on first use, so the lock is ready even when the address is set
// during the start-up of another translation unit.
std::mutex& EnderecoMutex() {
    static std::mutex mutex;
    return mutex;
}
// Hands out the shared string itself, so EnderecoMutex must be held for as long as the reference
// is in use.
std::string& EnderecoImpressao() {
    static std::string endereco;
    return endereco;
}

// "scheme://host:port" of an http(s) address in lower case, the default port written out and
// user information dropped; empty for anything else.
std::string Origem(const std::string& aUrl) {
    const std::string url = rtl::Trim(aUrl);
    std::string esquema;
    if (rtl::StartsText("https://", url))
        esquema = "https";
    else if (rtl::StartsText("http://", url))
        esquema = "http";
    else
        return {};
    // The 3 skips "://". The path, query and fragment are cut off before the search for '@', since
    // an '@' in a path would otherwise be taken for the end of the user information.
    std::string autoridade = url.substr(esquema.size() + 3);
    autoridade = autoridade.substr(0, autoridade.find_first_of("/?#"));
    if (const auto arroba = autoridade.rfind('@'); arroba != std::string::npos)
        autoridade.erase(0, arroba + 1);
    if (autoridade.empty()) return {};
    // An IPv6 host has colons of its own inside brackets, so a colon counts as the port separator
    // only after the closing bracket: "[::1]" has no port, "[::1]:8443" has one.
    const auto fimColchete = autoridade.rfind(']');
    const auto doisPontos = autoridade.rfind(':');
    const bool temPorta = doisPontos != std::string::npos &&
                          (fimColchete == std::string::npos || doisPontos > fimColchete);
    if (!temPorta) autoridade += esquema == "https" ? ":443" : ":80";
    return rtl::LowerCase(esquema + "://" + autoridade);
}

// Whether aUrl goes to one of the addresses of the city's section of the servers file: only
// there is the client certificate presented.
bool EnderecoDoServico(TkvoCustomNFSe& aEngine, const std::string& aUrl) {
    const std::string origem = Origem(aUrl);
    if (origem.empty()) return false;
    rtl::TMemIniFile& servidores = aEngine.GetServersIni();
    const std::string secao = ResolveCitySection(aEngine.Cidade(), servidores, aEngine.Ambiente());
    rtl::TStringList valores;
    servidores.ReadSectionValues(secao, valores);
    for (int i = 0; i < valores.Count(); ++i) {
        const std::string& linha = valores.Strings(i);
        const auto igual = linha.find('=');
        // The split is at the first '=', so an address with '=' in its query stays whole. A value
        // that is no http(s) address yields an empty origin, which cannot match because origem is
        // not empty here.
        if (igual != std::string::npos && Origem(linha.substr(igual + 1)) == origem) return true;
    }
    return false;
}

}  // namespace

// ---- TkvoCollectionUtils -------------------------------------------------------------------

void TkvoCollectionUtils::ValidarXmlEnvio(TkvoCustomNFSe& Engine, const std::string& Xml) {
    if (!Engine.isValidarEsquemaXmlEnvio()) return;
    const std::string esquemas = rtl::IncludeTrailingPathDelimiter(ExpandFilePath(Engine.DiretorioEsquemas()));
    // Tested before the parse, so that malformed XML is reported with this message and not with an
    // error of the parser.
    if (!IsWellFormedXml(Xml)) throw kvoNFSeException::EkvoException("XML de envio não é um XML válido");
    const xml::Document documento(Xml);
    const xml::Node raiz = documento.DocumentElement();
    const std::string ns = raiz ? raiz.NamespaceURI() : std::string();

    const std::string arquivoMapping = Engine.MappingFullFileName();
    const rtl::TMemIniFile mapping(arquivoMapping);
    const std::string xsd = rtl::Trim(mapping.ReadString("ENVIAR", "XSDFile", ""));
    if (xsd.empty())
        throw kvoNFSeException::EkvoException(
            "Não foi possível encontrar a arquivo XSD a partir do mapping");
    // The schema is looked for from the city's folder of the schemas folder. A city without a
    // folder of its own uses the mapping of its collection, whose XSDFile is relative to the
    // mapping's folder: the schema is looked for from there.
    if (rtl::DirectoryExists(esquemas + Engine.Cidade())) {
        ValidateXmlSchema(Xml, ns, esquemas, Engine.Cidade(), xsd);
        return;
    }
    // Without its trailing delimiter the folder can be split into parent and own name: a mapping
    // at "schemas/Abc/m.ini" gives "schemas/" and "Abc", which take the places of the schemas
    // folder and the city in the call above.
    const std::string pastaMapping = rtl::ExcludeTrailingPathDelimiter(rtl::ExtractFilePath(arquivoMapping));
    ValidateXmlSchema(Xml, ns, rtl::ExtractFilePath(pastaMapping), rtl::ExtractFileName(pastaMapping), xsd);
}

void TkvoCollectionUtils::SalvarArquivo(double aTamanhoMinimoKB) {
    const std::string arquivo = Parametros().LoadParam("CaminhoCompletoArquivo", true, "");
    CheckFileMinSize(arquivo, aTamanhoMinimoKB);
    ChecarConteudoPdf(arquivo);
}

std::string TkvoCollectionUtils::ObterLinkImpressao(TkvoCustomNFSe& Visitor) {
    const std::string xml = Parametros().LoadParam("XML", true, "");
    TkvoCollectionItem& comando = Visitor.Comando("ObterLinkImpressaoNfse");
    // The command belongs to the engine and is run by name on the next line, so the XML has to be
    // in its parameters by then.
    comando.Parametros().SetParametroByName("XML", xml);
    return Visitor.Executar("ObterLinkImpressaoNfse");
}

void TkvoCollectionUtils::PrepararConexao(TkvoCorrado& aCliente, TkvoCustomNFSe& aEngine,
                                          const std::string& aUrl, bool aComCertificado) {
    // The settings are copied whole and then reduced on the client's copy, so the engine keeps its
    // certificate for its own posts.
    aCliente.Connection() = aEngine.GetGov().Http();
    // A print link comes out of an XML and may lead to another host, so asking for the certificate
    // is not enough: the origin of aUrl has to match as well.
    if (!aComCertificado || !EnderecoDoServico(aEngine, aUrl)) {
        HttpSettings& conexao = aCliente.Connection();
        conexao.CertificatePath.clear();
        conexao.CertificateName.clear();
        conexao.CertificateBytes.clear();
        conexao.CertificatePassword.clear();
    }
    aCliente.SetMaxDownloadBytes(TkvoObterPDFExporta::kTamanhoMaximoPdf);
}

void TkvoCollectionUtils::ChecarConteudoPdf(const std::string& aArquivo) {
    std::ifstream arquivo(aArquivo, std::ios::binary);
    // The read fails for a file that is missing or shorter than five bytes, which ends in the same
    // error as wrong content. The buffer has no terminating zero, hence the explicit length in the
    // comparison.
    char inicio[5] = {};
    if (!arquivo.read(inicio, sizeof inicio) || std::string_view(inicio, sizeof inicio) != "%PDF-")
        throw EkvoNFSeUnknownException("O tamanho do arquivo: " + aArquivo +
                                       " é diferente do esperado, entre em contato com o "
                                       "suporte técnico.");
}

// ---- TkvoObterLinkImpressao ----------------------------------------------------------------

void TkvoObterLinkImpressao::RegisterParams() {
    TkvoCollectionUtils::RegisterParams();
    Parametros().Add("XML");
}

void TkvoObterLinkImpressao::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionUtils::InternalExecute(Visitor);
    SetResponse(ExtrairLink(Parametros().LoadParam("XML", true, "")));
}

std::string TkvoObterLinkImpressao::ExtrairLink(const std::string& Xml) {
    std::string link;
    // An XPath that selects nothing leaves link empty, so both branches report a missing link
    // through the one check below.
    if (IsWellFormedXml(Xml))
        TryGetXPathValue(Xml, ComandoLink(), link);
    else
        link = ExtractTagValue(NomeTagLink(), Xml);
    if (link.empty()) throw EkvoNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
    return link;
}

// ---- TkvoObterPDFImpressao -----------------------------------------------------------------

std::string TkvoObterPDFImpressao::EnderecoServicoImpressao() {
    const std::lock_guard<std::mutex> trava(EnderecoMutex());
    // The returned copy is made before the lock is released, so a caller never holds a reference
    // to the shared string.
    return EnderecoImpressao();
}

void TkvoObterPDFImpressao::SetEnderecoServicoImpressao(const std::string& aValue) {
    const std::lock_guard<std::mutex> trava(EnderecoMutex());
    // Trimming makes a blank address count as not configured and keeps leading spaces from failing
    // the https test.
    EnderecoImpressao() = rtl::Trim(aValue);
}

void TkvoObterPDFImpressao::RegisterParams() {
    TkvoCollectionUtils::RegisterParams();
    for (const char* nome : {"XML", "CaminhoCompletoArquivo", "ParametrosApiPrinter"})
        Parametros().Add(nome);
}

void TkvoObterPDFImpressao::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionUtils::InternalExecute(Visitor);
    const std::string arquivo = Parametros().LoadParam("CaminhoCompletoArquivo", true, "");
    // The value is not used here: the read makes a missing XML fail before the link command is
    // run.
    Parametros().LoadParam("XML", true, "");
    const std::string link = ObterLinkImpressao(*Visitor);

    // The page of the invoice goes to the print service only where the host sent it.
    const std::string endereco = EnderecoServicoImpressao();
    if (endereco.empty())
        throw EkvoNFSeCheckParams("Endereço do serviço de impressão de PDF não configurado.");
    if (!rtl::StartsText("https://", endereco))
        throw EkvoNFSeCheckParams("O serviço de impressão de PDF deve ser acessado por https.");

    TkvoCorrado cliente;
    // The certificate is refused outright for the print service, whatever its address.
    PrepararConexao(cliente, *Visitor, endereco, false);
    cliente.SetContentType("application/x-www-form-urlencoded");
    cliente.PostToFile("POST", endereco, MontarCorpoImpressao(link), arquivo);
    // Reads the path again from CaminhoCompletoArquivo, the same file the post has just written,
    // and wants more than 3 KB. The method is virtual, so a derived command may check differently.
    SalvarArquivo(3.0);
    SetResponse(arquivo);
}

// ---- TkvoObterPDFExporta -------------------------------------------------------------------

void TkvoObterPDFExporta::RegisterParams() {
    TkvoCollectionUtils::RegisterParams();
    for (const char* nome : {"XML", "CaminhoCompletoArquivo", "ParametrosApiPrinter"})
        Parametros().Add(nome);
}

void TkvoObterPDFExporta::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionUtils::InternalExecute(Visitor);
    const std::string arquivo = Parametros().LoadParam("CaminhoCompletoArquivo", true, "");
    Parametros().LoadParam("XML", true, "");
    const std::string link = ObterLinkImpressao(*Visitor);

    rtl::TMemIniFile locais;
    LoadCitiesIni(locais, Visitor->ArquivoLocais());
    const std::string secao = ResolveCitySection(Visitor->Cidade(), locais, Visitor->Ambiente());
    // Text that is no boolean counts as false. The flag reaches only the plain download, not the
    // SBB or WININET mode.
    const bool redirecionar =
        rtl::StrToBoolDef(rtl::Trim(locais.ReadString(secao, "HandleRedirects", "false")), false);
    // Trimmed and upper-cased, so " sbb " in the settings selects SBB. The method read next is
    // used in that mode alone, as WININET sends GET.
    const std::string modo = rtl::UpperCase(rtl::Trim(locais.ReadString(secao, "HttpImpressao", "")));
    const std::string metodo = locais.ReadString(secao, "MetodoHttpImpressao", "");

    TkvoCorrado cliente;
    PrepararConexao(cliente, *Visitor, link, true);
    if (modo.empty())
        cliente.Download(link, arquivo, redirecionar);
    else if (modo == "SBB")
        cliente.RequestToFile(metodo, link, arquivo, kTimeOutSbbMs);
    else if (modo == "WININET")
        cliente.RequestToFile("GET", link, arquivo, 0);

    // The size limit is looked up with the city and its settings here, unlike the fixed 3 KB of
    // the print service command. The response is set after both checks, so a refused file is not
    // announced as a result.
    CheckPdfSize(arquivo, Visitor->Cidade(), Visitor->ArquivoLocais(), Visitor->Ambiente());
    ChecarConteudoPdf(arquivo);
    SetResponse(arquivo);
}

}  // namespace kvo
