// The XML and SOAP command bases: template fillers, the steps of the SOAP send pipeline, the
// print pointer files and the preparation of the print register.
#include "engine/kvoXMLItem.h"

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "engine/kvoNfsePrint.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/format.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo {

namespace {

constexpr const char* kSoap11Namespace = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kComunicacaoPrefixo = "Ocorreu um erro durante a comunicação com o servidor: ";

using kvoNFSeException::EkvoException;
using kvoNFSeException::EkvoNFSeException;
using kvoNFSeException::EkvoNFSeLoadTemplateException;

// Something that went wrong after the municipality answered (a log, a pointer file): it is
// recorded in the exception log, which every exception of this branch writes when created,
// and the answer is still returned.
void RegistrarFalhaPosEnvio(const std::string& aMensagem) {
    const EkvoNFSeException registro(aMensagem);
    static_cast<void>(registro);
}

// The local name of the first element of aXml when only blanks, processing instructions (the
// XML declaration among them) and comments come before it; empty when the text does not say
// so that simply (a document type, say).
std::string_view NomeLocalDoPrimeiroElemento(std::string_view aXml) {
    const auto branco = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t i = 0;
    for (;;) {
        while (i < aXml.size() && branco(aXml[i])) ++i;
        const std::string_view resto = aXml.substr(i);
        const char* fim = resto.starts_with("<!--") ? "-->" : resto.starts_with("<?") ? "?>" : nullptr;
        if (fim == nullptr) break;
        const size_t depois = aXml.find(fim, i + 2);
        if (depois == std::string_view::npos) return {};
        i = depois + std::string_view(fim).size();
    }
    if (i >= aXml.size() || aXml[i] != '<') return {};
    size_t fim = i + 1;
    while (fim < aXml.size() && !branco(aXml[fim]) && aXml[fim] != '>' && aXml[fim] != '/') ++fim;
    std::string_view nome = aXml.substr(i + 1, fim - i - 1);
    if (nome.empty() || nome.front() == '!') return {};
    if (const size_t doisPontos = nome.find(':'); doisPontos != std::string_view::npos)
        nome.remove_prefix(doisPontos + 1);
    return nome;
}

bool IsSoap11Envelope(const std::string& aXml) {
    if (!IsXmlText(aXml)) return false;
    // A document whose first element is no Envelope is none, well formed or not: a batch of
    // many MB is not parsed only to learn that.
    if (const std::string_view raiz = NomeLocalDoPrimeiroElemento(aXml); !raiz.empty() && raiz != "Envelope")
        return false;
    try {
        const xml::Document document(aXml);
        const xml::Node root = document.DocumentElement();
        return root && root.LocalName() == "Envelope" && root.NamespaceURI() == kSoap11Namespace;
    } catch (const xml::EXmlParseError&) {
        return false;
    }
}

// A name from request data made safe as one file name of a folder.
std::string NomeArquivoSeguro(std::string_view aNome) {
    std::string name;
    name.reserve(aNome.size());
    for (const char c : aNome) {
        const auto u = static_cast<unsigned char>(c);
        const bool refused =
            u < 0x20 || u == 0x7F || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
        name.push_back(refused ? '_' : c);
    }
    for (size_t dots = name.find(".."); dots != std::string::npos; dots = name.find(".."))
        name.replace(dots, 2, "_");
    return name.empty() ? std::string("_") : name;
}

}  // namespace

// ---- print pointer files -------------------------------------------------------------------

std::string NomeArquivoPonteiroImpressao(std::string_view aCnpj, std::string_view aNumero,
                                         std::string_view aSerie, std::string_view aTipo) {
    return NormalizeCnpj(aCnpj) + "_" + rtl::Trim(aNumero) + "_" + rtl::Trim(aSerie) + "_" +
           rtl::Trim(aTipo);
}

std::string CaminhoArquivoPonteiroImpressao(const TkvoCustomNFSe& aMotor, std::string_view aNome) {
    return aMotor.DiretorioXmlImpressao() + NomeArquivoSeguro(aNome) + ".txt";
}

// ---- TkvoXMLItem ---------------------------------------------------------------------------

void TkvoXMLItem::RegisterParams() {
    TkvoCollectionItem::RegisterParams();
    Parametros().Add("XML");
}

std::string TkvoXMLItem::AplicarTemplateXML(TkvoCustomNFSe& Visitor, const std::string& Valor,
                                            const std::string& NomeTemplate) {
    const std::string valor =
        Visitor.ConfiguracoesWebService().EscaparXml() ? TkvoCustomNFSe::EscapeXml(Valor) : Valor;
    return FillDocumentTemplate(NomeTemplate, TkvoCustomNFSe::CompressXML(Visitor.LoadTemplate(NomeTemplate)),
                                valor);
}

std::string TkvoXMLItem::AplicarTemplateCpfCnpj(TkvoCustomNFSe& Visitor, const std::string& CpfCnpj) {
    const std::string documento = RemoveMaskChars(CpfCnpj);
    std::string nome;
    switch (rtl::CodePointLength(documento)) {
        case 11: nome = "Cpf.xml"; break;
        case 14: nome = "Cnpj.xml"; break;
        default: return {};
    }
    return FillTemplateFile(nome, TkvoCustomNFSe::CompressXML(Visitor.LoadTemplate(nome)),
                             {XmlEscape(documento)});
}

std::string TkvoXMLItem::TratarValorXml(const std::string& Valor, bool RemoverAcentos) {
    return RemoverAcentos ? GetUtils().RemoveAccents(Valor) : GetUtils().Escape(Valor);
}

// ---- TkvoSOAPItem --------------------------------------------------------------------------

void TkvoSOAPItem::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoXMLItem::InternalExecute(Visitor);
    try {
        if (Visitor == nullptr)
            throw kvoNFSeException::EkvoNFSeCheckParams("O comando foi executado sem o componente NFSe.");
        std::string xml = MontarXMLEnvio(*Visitor);
        if (const std::string_view aparado = rtl::TrimView(xml); aparado.size() != xml.size())
            xml = std::string(aparado);
        ProcessarEnvio(*Visitor, xml);
    } catch (...) {
        EkvoException::HandleException(std::current_exception());
        throw;
    }
}

void TkvoSOAPItem::ValidarEsquemaXml(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    Visitor.ValidarEsquemaPorMapping(Xml, RetornaNomeServico());
}

void TkvoSOAPItem::CompactarXml(TkvoCustomNFSe& /*Visitor*/, std::string& Xml) {
    Xml = TkvoCustomNFSe::CompressXML(Xml);
}

void TkvoSOAPItem::EscaparXmlEnvio(TkvoCustomNFSe& Visitor, std::string& Xml) {
    if (Visitor.ConfiguracoesWebService().EscaparXml()) Xml = TkvoCustomNFSe::EscapeXml(Xml);
}

std::string TkvoSOAPItem::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    std::string xml = SourceXML();
    ValidarEsquemaXml(Visitor, xml);
    CompactarXml(Visitor, xml);
    EscaparXmlEnvio(Visitor, xml);
    xml = EnvelopeXml(Visitor, xml);
    CompactarXml(Visitor, xml);
    return xml;
}

std::string TkvoSOAPItem::PrepararXmlResposta(TkvoCustomNFSe& /*Visitor*/, const std::string& Xml) {
    return Xml;
}

std::string TkvoSOAPItem::FormataXMLResponse(TkvoCustomNFSe& /*Visitor*/, const std::string& Xml) {
    return Xml;
}

std::string TkvoSOAPItem::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    return Visitor.SendBySOAP(Visitor, RetornaTipoServico(), Xml, RetornaNomeServico(),
                              RetornaSoapActionName(), "");
}

void TkvoSOAPItem::ProcessarEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    try {
        // Every collection registers "CorrigirXml"; the log then holds the corrected request.
        TkvoCollectionItem& corrigir = Visitor.Comando("CorrigirXml");
        corrigir.Parametros().SetParametroByName("XML", Xml);
        corrigir.Execute(&Visitor);
        // Copies of the request nobody reads again do not stay in the command.
        corrigir.Parametros().SetParametroByName("XML", "");
        std::string corrigido = corrigir.ExtrairResposta();
        // Usually the correction changes nothing: the request is then not held twice.
        if (corrigido == Xml) std::string().swap(corrigido);
        const std::string& envio = corrigido.empty() ? Xml : corrigido;

        const std::string id = ObterIdentificadorEnvio(envio);
        Visitor.Log(envio, RetornaPrefixoLog() + "envio", id, "");
        FEnvioLogFileName = Visitor.LogFileName();

        std::string resposta;
        try {
            resposta = EnviarSOAP(Visitor, envio);
        } catch (const EkvoException&) {
            throw;
        } catch (const std::exception& e) {
            // Whatever a send step raises reaches the caller as a communication failure.
            throw kvoNFSeException::EkvoNFSeComunicationServerErrorException(
                kComunicacaoPrefixo + rtl::ExceptionMessage(e));
        }
        // The municipality has the request: a settings file that cannot be read now must not
        // turn its answer into a failed send. The answer goes on as it came.
        try {
            resposta = DecodificarResposta(Visitor, resposta);
            resposta = TratarXmlResposta(envio, resposta);
        } catch (const std::exception& e) {
            RegistrarFalhaPosEnvio("A resposta do servidor não pôde ser tratada: " +
                                   rtl::ExceptionMessage(e));
        }
        resposta = StripXmlDeclarations(resposta);

        // The municipality has answered: a log that cannot be written must not hide that.
        try {
            Visitor.Log(resposta, RetornaPrefixoLog() + "resposta", id, "");
            FRetornoLogFileName = Visitor.LogFileName();
        } catch (const std::exception& e) {
            FRetornoLogFileName.clear();
            RegistrarFalhaPosEnvio("O log de resposta não pôde ser gravado: " +
                                   rtl::ExceptionMessage(e));
        }

        SetResponse(FormataXMLResponse(Visitor, resposta));
    } catch (...) {
        EkvoException::HandleException(std::current_exception());
        throw;
    }
}

void TkvoSOAPItem::AntesEnvio(const std::string& /*XmlEnvio*/, rtl::TStringList& /*Lista*/) {}

void TkvoSOAPItem::SalvarXmlImpressao(const std::string& Conteudo, const rtl::TStringList& Lista) {
    const std::string conteudo = GetUtils().ExpandPath(Conteudo) + "\n";
    // The folder of the engine that ran the send.
    const std::string pasta = Visitor() ? Visitor()->DiretorioXmlImpressao()
                                        : TkvoCustomNFSe::DiretorioXmlImpressaoPadrao();
    if (!rtl::ForceDirectories(pasta, rtl::kPrivateFolderMode)) {
        RegistrarFalhaPosEnvio(
            rtl::Format("Diretório de XMLs de Impressão não pode ser criado: %s", {pasta}));
        return;
    }
    std::vector<std::pair<std::string, std::string>> arquivos;
    arquivos.reserve(static_cast<size_t>(Lista.Count()));
    for (const std::string& nome : Lista.Lines())
        arquivos.emplace_back(pasta + NomeArquivoSeguro(nome) + ".txt", conteudo);
    // Each file is replaced whole (a reader never sees half of one), with no flush to disk: a
    // pointer names the request log, which is written without one too, and flushing the file
    // system waits for every other writer's data on it (over a second on a busy disk).
    for (const std::string& arquivo : rtl::WriteFilesBytes(arquivos, 0600, false))
        RegistrarFalhaPosEnvio(rtl::Format("Arquivo-ponteiro de impressão \"%s\" não pôde ser gravado: %s",
                                           {arquivo, "Não foi possível gravar o arquivo " + arquivo + "."}));
}

std::string TkvoSOAPItem::EnvelopeXml(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    if (IsSoap11Envelope(Xml)) return Xml;
    return Visitor.EnvelopeSoap(Xml);
}

std::string TkvoSOAPItem::ExtrairConteudoCDATA(const std::string& Xml) { return UnwrapEmbeddedXml(Xml); }

std::string TkvoSOAPItem::ObterIdentificadorEnvio(const std::string& /*Xml*/) { return {}; }

std::string TkvoSOAPItem::ObterInscricaoMunicipal(TkvoCustomNFSe& Visitor) {
    // The engine's reading already applies "SemMascaraIM".
    return Visitor.InscricaoMunicipal();
}

std::string TkvoSOAPItem::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    const std::string modo = ReadCityIniString(Visitor.ArquivoLocais(), Visitor.Cidade(),
                                               "DecodificarUtf8", "0", Visitor.Ambiente());
    if (modo != "1") return Resposta;
    // UTF-8 bytes read one byte per character: the characters, as bytes again, are UTF-8.
    // Text that does not give UTF-8 that way was read correctly and stays as it is.
    std::string bytes = rtl::Utf8ToCp1252(Resposta);
    return rtl::IsValidUtf8(bytes) ? bytes : Resposta;
}

std::string TkvoSOAPItem::TratarXmlResposta(const std::string& /*XmlEnvio*/,
                                            const std::string& Resposta) {
    return Resposta;
}

// ---- TkvoGerarRegisterXmlNFSeItem ----------------------------------------------------------

void TkvoGerarRegisterXmlNFSeItem::RegisterParams() {
    TkvoXMLItem::RegisterParams();
    Parametros().Add("RpsLogEnvio");
}

const TkvoMappingDatasets& TkvoGerarRegisterXmlNFSeItem::MappingDatasets() const {
    // Before the first execution the names are those every print register uses.
    static const TkvoMappingDatasets kPadrao;
    return FMappingDatasets != nullptr ? *FMappingDatasets : kPadrao;
}

std::string TkvoGerarRegisterXmlNFSeItem::RegisterXmlNode() const {
    return MappingDatasets().RegisterXmlNode();
}

std::string TkvoGerarRegisterXmlNFSeItem::ObterNomeNoRaiz() const {
    return MappingDatasets().GetRootNode();
}

std::string TkvoGerarRegisterXmlNFSeItem::ObterNomeNoRegistro() const {
    return MappingDatasets().GetRegisterNode();
}

void TkvoGerarRegisterXmlNFSeItem::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoXMLItem::InternalExecute(Visitor);
    if (Visitor == nullptr)
        throw kvoNFSeException::EkvoNFSeCheckParams("O comando foi executado sem o componente NFSe.");
    FMappingDatasets = &Visitor->PrintNfseDatasets();
    std::string xml = Parametros().LoadParam("XML", true, "");
    const std::string rpsLogEnvio = Parametros().LoadParam("RpsLogEnvio", false, "");

    xml = PrepararXmlRegistro(*Visitor, xml);
    if (rtl::StrToBoolDef(ReadCityIniString(Visitor->ArquivoLocais(), Visitor->Cidade(),
                                            "RemoverAcentosNoRTM", "0", Visitor->Ambiente()),
                          false))
        xml = RemoveAccents(xml);

    switch (Visitor->ConfiguracoesImpressao().ModoImpressao()) {
        case printRPS:
            SetResponse(GerarRegisterXmlModoRps(*Visitor, xml));
            break;
        case printNFSe:
            SetResponse(GerarRegisterXmlModoNfse(*Visitor, xml, rpsLogEnvio));
            break;
        default:
            throw kvoNFSeException::EkvoNFSeImpressaoException("Modo não suportado para essa rotina");
    }
}

std::string TkvoGerarRegisterXmlNFSeItem::PrepararXmlRegistro(TkvoCustomNFSe& Visitor,
                                                              const std::string& Xml) {
    if (rtl::Trim(Xml).empty()) return {};
    TkvoXPath documento;
    documento.SetXml(Xml);
    const std::string quebra = Visitor.Executar("RetornaStringQuebraDeLinha");

    // Every form a line break takes in the texts of the providers, in this order.
    std::vector<std::string> formas;
    if (!quebra.empty()) formas.push_back(quebra);
    for (const char* forma : {"&lt;br /&gt;", "&lt;br&gt;", "<br />"}) formas.emplace_back(forma);
    if (const std::string solta = XmlUnescape(quebra); !solta.empty()) formas.push_back(solta);
    for (const char* forma : {"\r\n", "\n", "\\s\\n", "\\n", "Elt;brEgt;", "&amp;#13;"})
        formas.emplace_back(forma);

    const auto reescrever = [&](const auto& self, const xml::Node& pai) -> void {
        for (xml::Node filho = pai.FirstChild(); filho; filho = filho.NextSibling()) {
            if (filho.FirstChild()) {
                self(self, filho);
                continue;
            }
            const std::string texto = filho.Text();
            std::string novo = texto;
            for (const std::string& forma : formas)
                novo = rtl::StringReplace(novo, forma, "|", rtl::rfReplaceAll | rtl::rfIgnoreCase);
            if (novo != texto) filho.SetText(novo);
        }
    };
    if (documento.SelectSingleNode("*")) reescrever(reescrever, documento.SelectedNode());
    return documento.GetXml();
}

}  // namespace kvo
