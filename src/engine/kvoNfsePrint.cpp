/*
 * Turns NFS-e and RPS XML into filled print datasets and sends the resulting print XML to a print,
 * preview or export action. The engine-side class normalises the input, lets the engine command
 * GerarRegisterXml convert it, fills the data and Config datasets, then hands settings and XML to
 * the engine. The second class starts from parameter lines and an XML string, builds datasets of
 * its own from the mapping file and gives them to the renderer. In both, the mapping file name is
 * set before datasets are created, and Config must exist before it receives values.
 */
#include "engine/kvoNfsePrint.h"

#include <fstream>

#include "engine/kvoCollection.h"
#include "engine/kvoCustomNFSe.h"
#include "engine/kvoPrintRB.h"
#include "foundation/kvoException.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "platform/baltrix/gov_utils.h"
#include "platform/report/report_print.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo {

namespace {

// rfReplaceAll is added to whatever flags come in, so a caller passing just rfIgnoreCase still has
// every occurrence replaced.
std::string Substituir(const std::string& s, const std::string& de, const std::string& para,
                       rtl::ReplaceFlags aFlags = rtl::rfReplaceAll) {
    return rtl::StringReplace(s, de, para, aFlags | rtl::rfReplaceAll);
}

// The description fields a city may cut; the last three are sought without regard to case.
const char* const kCamposDescricao[] = {"Discriminacao",       "DiscriminacaoServico", "DiscriminacaoRps",
                                        "DiscServ",            "Descricao",            "DESCRICAO",
                                        "DescricaoObservacao", "RazaoSocialPrestador", "RazaoSocialTomador"};
// AjustarDescricoes looks for these names with ContainsText, while the list above goes through the
// case-sensitive ContainsStr.
const char* const kCamposDescricaoSemCaixa[] = {"descricaoServico", "descricaoNota", "descricao"};

// A bare "&" (some providers send them) becomes "&amp;"; entities and character references
// stay as they are, so a valid document keeps its values.
std::string EscaparEComercialSolto(const std::string& aXml) {
    std::string saida;
    saida.reserve(aXml.size());
    // Each character is copied first; "amp;" is added only after an "&" that starts no reference.
    // The look-ahead index j never moves i, so the characters it inspected are still copied by
    // later turns. "A & B" becomes "A &amp; B", while "&lt;" and "&#233;" pass unchanged.
    for (std::size_t i = 0; i < aXml.size(); ++i) {
        saida += aXml[i];
        if (aXml[i] != '&') continue;
        std::size_t j = i + 1;
        if (j < aXml.size() && aXml[j] == '#') {
            ++j;
            const bool hexa = j < aXml.size() && (aXml[j] == 'x' || aXml[j] == 'X');
            if (hexa) ++j;
            const std::size_t inicio = j;
            while (j < aXml.size() && (hexa ? std::isxdigit(static_cast<unsigned char>(aXml[j]))
                                            : std::isdigit(static_cast<unsigned char>(aXml[j]))))
                ++j;
            // At least one digit and a closing ";" are required, so "&#;" and "&#x;" count as bare
            // and get escaped.
            if (j > inicio && j < aXml.size() && aXml[j] == ';') continue;
        } else {
            const std::size_t inicio = j;
            while (j < aXml.size() && std::isalnum(static_cast<unsigned char>(aXml[j]))) ++j;
            // Any run of letters and digits closed by ";" is accepted as an entity; the name is
            // not compared with a list of known ones.
            if (j > inicio && j < aXml.size() && aXml[j] == ';') continue;
        }
        saida += "amp;";
    }
    return saida;
}

// A limit of zero or less means no cut, which is what an absent LimiteDiscriminacaoNoRtm setting
// yields.
std::string Cortar(const std::string& aTexto, int aLimite) {
    return aLimite > 0 ? rtl::Copy(aTexto, 1, std::size_t(aLimite)) : aTexto;
}

}  // namespace

// ---- TkvoNfsePrint ---------------------------------------------------------------------------

TkvoNfsePrint::TkvoNfsePrint(TkvoCustomNFSe& aEngine) : FEngine(aEngine) {}

// The datasets belong to the engine, so every change made through this accessor is seen by
// whatever else uses the engine's print datasets.
TkvoPrintNfseDatasets& TkvoNfsePrint::Datasets() { return FEngine.PrintNfseDatasets(); }

// Accepts a file path or the XML itself: if a file of that name exists its content is read,
// otherwise the argument is taken as the text.
std::string TkvoNfsePrint::LerXml(const std::string& aXml) {
    std::string texto = rtl::FileExists(rtl::FixSlash(aXml)) ? FEngine.GetUtils().LoadFromFile(rtl::FixSlash(aXml)) : aXml;
    // These are line breaks escaped inside field text; they become real newlines while still
    // recognisable as a whole, in any letter case.
    for (const char* quebra : {"&lt;br /&gt;", "&lt;/br&gt;", "&lt;br/&gt;"})
        texto = Substituir(texto, quebra, "\n", rtl::rfIgnoreCase);
    // XML allows a declaration only at the very start of a document, so one carried along with an
    // embedded document would make the unwrapped text malformed. Only these two exact spellings
    // are removed.
    texto = Substituir(texto, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "");
    texto = Substituir(texto, "<?xml version=\"1.0\"?>", "");
    return UnwrapEmbeddedXml(texto);
}

// When the cleaned text is not well formed, the argument comes back exactly as received, without
// any of LerXml's changes. CriarDatasets then works on that original.
std::string TkvoNfsePrint::PrepararXmlNfse(const std::string& aXml) {
    const std::string texto = LerXml(aXml);
    return IsWellFormedXml(texto) ? texto : aXml;
}

// An empty result means that no usable RPS was found; CriarDatasets decides whether that is an
// error. Text that is still malformed after CorrigirCaracteresXml is dropped, unless the original
// argument is the line-based layout tested below.
std::string TkvoNfsePrint::PrepararXmlRps(const std::string& aXml) {
    std::string texto = LerXml(aXml);
    if (!texto.empty()) {
        FEngine.Comando("CorrigirCaracteresXml").Parametros().SetParametroByName("XML", texto);
        texto = FEngine.Executar("CorrigirCaracteresXml");
        if (!IsWellFormedXml(texto)) texto.clear();
    }
    if (texto.empty() && !rtl::Trim(aXml).empty()) {
        // A text layout the register command reads: its second line is an RPS line.
        const rtl::TStringList linhas(aXml);
        // The index is zero-based, so linhas[1] is the second line. The untouched argument is
        // returned because the corrected text has already been cleared.
        if (linhas.Count() >= 2 && rtl::ContainsStr(linhas[1], "2RPS")) return aXml;
    }
    return texto;
}

// The datasets are reset before the arguments are checked, so a call that fails still leaves the
// previous document's data gone. Any custom fields written earlier are lost too and have to be
// applied again after this call.
void TkvoNfsePrint::CriarDatasets(const std::string& aXml, const std::string& aXmlRps) {
    Datasets().Reset();
    if (aXml.empty() && aXmlRps.empty()) throw EkvoNFSeCheckParams("Xml não possui valor");
    Datasets().SetMappingFileName(FEngine.MappingFullFileName());
    // The dataset name is built from the print model: a model of "NFSe" gives "DadosNFSe". It is
    // created before Config, and First, Next and Eof work on whichever dataset stands first in the
    // list.
    Datasets().CriarMappingDatasets("Dados" + FEngine.GetModeloImpressao());
    Datasets().CriarMappingDatasets("Config");

    std::string xmlNfse = PrepararXmlNfse(aXml);
    std::string xmlRps;
    if (!aXmlRps.empty()) {
        xmlRps = PrepararXmlRps(aXmlRps);
        // A bad RPS is fatal only when there is no NFS-e text either; otherwise printing continues
        // with an empty RPS.
        if (xmlRps.empty() && xmlNfse.empty()) throw EkvoNFSeXmlInvalidoServico("XML do RPS é inválido.");
    }
    // PrepararXmlNfse may have returned malformed text, and a bare "&" would stop it from parsing.
    // The loop below handles literal break tags, since LerXml replaced only their escaped forms;
    // an unclosed "<br>" would also break the XML.
    xmlNfse = EscaparEComercialSolto(xmlNfse);
    for (const char* quebra : {"<br>", "<br/>", "<br />"}) xmlNfse = Substituir(xmlNfse, quebra, "\n");

    TkvoCollectionItem& registro = FEngine.Comando("GerarRegisterXml");
    registro.Parametros().SetParametroByName("XML", xmlNfse);
    registro.Parametros().SetParametroByName("RpsLogEnvio", xmlRps);
    FRegisterXml = FEngine.Executar("GerarRegisterXml");
    Datasets().CarregarRegisterXml(FRegisterXml);

    TConfiguracoesImpressao& impressao = FEngine.ConfiguracoesImpressao();
    Configurar("ModoImpressao", rtl::IntToStr(static_cast<int>(impressao.ModoImpressao())));
    Configurar("DiretorioTemplates", FEngine.ObterDiretorioTemplatesCidade());
    Configurar("SecretariaResponsavel", "Secretaria Municipal de Fazenda");
    Configurar("SubtituloNFSe", "NOTA FISCAL ELETRÔNICA DE SERVIÇO - NFS-e");
    Configurar("SubtituloRPS", "RECIBO PROVISÓRIO DE SERVIÇO - RPS");
    Configurar("CodigoCidade", FEngine.ObterCodigoIBGE());
    Configurar("NomeCidade", FEngine.Cidade());
    Configurar("NomePadrao", FEngine.ConfiguracoesWebService().CollectionName());
    Configurar("Ambiente", FEngine.Ambiente() == akProducao ? "1" : "2");
    // The city's public query address of an invoice, for layouts that print it as a QR code.
    Configurar("LinkImpressao", ReadCityIniString(FEngine.ArquivoLocais(), FEngine.Cidade(),
                                                  FEngine.Ambiente() == akProducao ? "LinkImpressao"
                                                                                  : "LinkImpressaoHomologacao",
                                                  "", FEngine.Ambiente()));
    // Runs after the fixed values above, so a city's own CampoImpressao_ entry can replace any of
    // them, such as SubtituloNFSe. The two calls that follow run later still, so ArquivoMunicipios
    // and BrasaoMunicipio are decided by their own file searches.
    ConfigurarCamposImpressaoNfseLocais();
    ConfigurarArquivoMunicipios();
    ConfigurarBrasaoMunicipio();

    // The cursor is put on the first record before the XML is generated and again afterwards, so a
    // caller can start reading with Campo and Next straight away.
    First();
    FPrintXml = Datasets().GerarXml();
    First();
}

// Needs the Config dataset that CriarDatasets creates; calling it on an engine whose datasets were
// never built raises the exception.
void TkvoNfsePrint::Configurar(const std::string& aCampo, const std::string& aValor) {
    TkvoMappingDataset* config = Datasets().FindDataset("Config");
    if (config == nullptr)
        throw EkvoNFSeImpressaoException("Dataset de configurações de impressão não foi criado");
    config->SetCampo(aCampo, aValor);
}

// Copies the city's prefixed INI entries into Config with the prefix removed: "CampoImpressao_X=5"
// sets field X to 5. Other keys of the section are ignored.
void TkvoNfsePrint::ConfigurarCamposImpressaoNfseLocais() {
    const rtl::TMemIniFile locais(FEngine.ArquivoLocais());
    const std::string secao = ResolveCitySection(FEngine.Cidade(), locais, FEngine.Ambiente());
    rtl::TStringList valores;
    locais.ReadSectionValues(secao, valores);
    for (int i = 0; i < valores.Count(); ++i)
        if (rtl::ContainsText(valores.Names(i), "CampoImpressao_"))
            Configurar(Substituir(valores.Names(i), "CampoImpressao_", ""), valores.ValueFromIndex(i));
}

// The first existing file wins: the configured one, then the one in the city section's folder,
// then the one in the collection's folder.
void TkvoNfsePrint::ConfigurarArquivoMunicipios() {
    const std::string templates = rtl::IncludeTrailingPathDelimiter(rtl::ExpandFileName(FEngine.DiretorioTemplates()));
    const std::string secao = GetCitySection(FEngine.Cidade(), FEngine.ArquivoLocais(), FEngine.Ambiente());
    const std::string configurado = FEngine.ConfiguracoesImpressao().ArquivoMunicipios();
    // An unset option is kept as an empty string and skipped, instead of being expanded into a
    // path nobody configured.
    for (const std::string& candidato :
         {configurado.empty() ? std::string() : rtl::ExpandFileName(configurado), templates + secao + "/municipios.txt",
          templates + FEngine.ConfiguracoesWebService().CollectionName() + "/municipios.txt"})
        if (!candidato.empty() && rtl::FileExists(candidato)) return Configurar("ArquivoMunicipios", candidato);
    // The last resort is written without an existence check, so Config always receives a path, but
    // the file behind it may be absent.
    Configurar("ArquivoMunicipios", templates + "Impressao/municipios.txt");
}

// Searches in the same order as ConfigurarArquivoMunicipios, but beneath the Impressao folder and
// for an image named after the city. The shared Brasoes folder is the unchecked fallback.
void TkvoNfsePrint::ConfigurarBrasaoMunicipio() {
    const std::string impressao =
        rtl::IncludeTrailingPathDelimiter(rtl::ExpandFileName(FEngine.DiretorioTemplates())) + "Impressao/";
    const std::string secao = GetCitySection(FEngine.Cidade(), FEngine.ArquivoLocais(), FEngine.Ambiente());
    const std::string cidade = FEngine.Cidade();
    const std::string configurado = FEngine.ConfiguracoesImpressao().BrasaoMunicipio();
    for (const std::string& candidato :
         {configurado.empty() ? std::string() : rtl::ExpandFileName(configurado),
          impressao + secao + "/" + cidade + ".jpg",
          impressao + FEngine.ConfiguracoesWebService().CollectionName() + "/" + cidade + ".jpg"})
        if (!candidato.empty() && rtl::FileExists(candidato)) return Configurar("BrasaoMunicipio", candidato);
    Configurar("BrasaoMunicipio", impressao + "Brasoes/" + cidade + ".jpg");
}

// Fills fields the XML left empty, so it must run after CriarDatasets. The text is read as a
// sequence: marker lines move the record cursors, and Name=Value lines write to the dataset
// selected at that moment. Reordering lines therefore changes which record gets a value.
void TkvoNfsePrint::ConfigurarCamposCustomizadosImpressao(const std::string& aTexto) {
    const rtl::TMemIniFile campos(FEngine.ArquivoCamposCustomizados());
    const std::string secaoCidade = GetCitySection(FEngine.Cidade(), FEngine.ArquivoLocais(), FEngine.Ambiente());
    // Line ends and ";" are equal separators: "A=1", a line end and "B=2;C=3" give three lines. A
    // value can therefore never contain ";".
    std::vector<std::string> linhas =
        rtl::SplitString(Substituir(Substituir(aTexto, "\r", ""), "\n", ";"), ";");
    bool temRq4 = false, temOrfeno = false;
    for (const std::string& linha : linhas) {
        temRq4 = temRq4 || rtl::ContainsText(linha, "formato=rq4");
        temOrfeno = temOrfeno || rtl::ContainsText(linha, "Padrao=Orfeno");
    }
    // This check sits outside the try block, so it reaches the caller, unlike failures further
    // down.
    if (temRq4 && !temOrfeno)
        throw EkvoNFSeCheckParams("Arquivo rq4 inválido, informe um rq4 padrão único (Orfeno).");
    // The city's own section takes precedence; without one, the entries of the collection are
    // used. The same name also selects the schema folder below.
    const std::string nome = campos.SectionExists(secaoCidade) ? secaoCidade : FEngine.ConfiguracoesWebService().CollectionName();
    const bool nfse = rtl::UpperCase(FEngine.GetModeloImpressao()) == "NFSE";
    std::string versao = FEngine.ConfiguracoesWebService().VersaoManual();
    // An empty version adds no folder level: the path is then the section name followed directly
    // by the mapping file name.
    if (!versao.empty() && !rtl::EndsStr("/", versao)) versao += "/";
    const std::string arquivoMapping = rtl::IncludeTrailingPathDelimiter(rtl::ExpandFileName(FEngine.DiretorioEsquemas())) +
                                       nome + "/" + versao + (nfse ? "MappingImpressaoNFSe.txt" : "MappingImpressaoRPS.txt");
    // A missing mapping file is not an error here, but the field test further down searches this
    // text, so nothing named in the INI can then be written.
    const std::string mapping = rtl::FileExists(arquivoMapping) ? rtl::ReadTextFile(arquivoMapping) : std::string();
    try {
        rtl::TStringList entradas;
        campos.ReadSectionValues(nome, entradas);
        TkvoMappingDataset& dados = Datasets().DatasetByName(nfse ? "DadosNFSe" : "DadosRps");
        // Service data goes by different dataset names: "Servicos" is tried first, then the name
        // under the INI key DataSetServico, then "Servico". The result can be null, which the
        // caller checks.
        const auto parte = [&](const std::string& aPalavra) -> TkvoMappingDataset* {
            if (aPalavra == "QUARTO") return Datasets().FindDataset("Quartos");
            if (TkvoMappingDataset* s = Datasets().FindDataset("Servicos")) return s;
            if (TkvoMappingDataset* s = Datasets().FindDataset(entradas.Values("DataSetServico"))) return s;
            return Datasets().FindDataset("Servico");
        };
        TkvoMappingDataset* atual = &dados;
        dados.First();
        bool primeiroRps = true;
        for (const std::string& bruta : linhas) {
            const std::string linha = rtl::UpperCase(rtl::Trim(bruta));
            if (linha == "INCLUIRRPS") {
                // The cursor already stands on the first record, so the first marker does not move
                // it; the second INCLUIRRPS goes to record two, and so on.
                if (!primeiroRps) dados.Next();
                primeiroRps = false;
            } else if (linha == "INCLUIRSERVICO" || linha == "@INCLUIRQUARTO") {
                atual = parte(linha == "INCLUIRSERVICO" ? "SERVICO" : "QUARTO");
                if (atual == nullptr) throw EkvoNFSeImpressaoException("Dataset \"%s\" não encontrado", {linha});
                if (atual->RegistroAtual() == 0) {
                    atual->First();
                } else {
                    // Remembers the position so that an extra marker returns to the last record
                    // instead of leaving the cursor past the end. With two service records, a
                    // third INCLUIRSERVICO stays on the second.
                    const int antes = atual->RegistroAtual();
                    atual->Next();
                    if (atual->Eof()) {  // on the last record it stays there
                        atual->First();
                        while (!atual->Eof() && atual->RegistroAtual() != antes) atual->Next();
                    }
                }
            } else if (linha == "SALVARSERVICO" || linha == "@SALVARQUARTO") {
                // Values after this marker go to the main dataset again, until another marker
                // selects a detail dataset.
                atual = &dados;
            } else if (const auto igual = bruta.find('='); igual != std::string::npos) {
                // Taken from the raw line because the upper-cased copy would change the value's
                // letter case. Only the first "=" separates, so "Obs=a=b" gives the value "a=b".
                const std::string nomeLinha = Substituir(rtl::Trim(bruta.substr(0, igual)), "@", "");
                const std::string valor = bruta.substr(igual + 1);
                // The loop does not stop at a match, so one name listed several times in the INI
                // can fill several fields.
                for (int i = 0; i < entradas.Count(); ++i) {
                    if (!rtl::SameText(entradas.Names(i), nomeLinha)) continue;
                    const std::string campo = entradas.ValueFromIndex(i);
                    // The field must be mentioned in the mapping text, exist in the dataset and
                    // still be empty. Values that came from the XML are thus never overwritten.
                    if (rtl::ContainsText(mapping, campo) && atual->CampoExiste(campo) && atual->Campo(campo).empty())
                        atual->SetCampo(campo, valor);
                }
            }
        }
        dados.First();
    } catch (const std::exception& e) {
        // Printing goes on with the fields the XML gave; the failure is in the exception log.
        EkvoNFSeImpressaoException("Erro ao realizar impressão: " + std::string(e.what()));
    }
    // Runs after a failure as well, so PrintXml reflects the fields written before the error.
    FPrintXml = Datasets().GerarXml();
}

// Unescapes the description fields, cuts them to aLimite and escapes them again. A limit of zero
// still does the unescaping. Well-formed input is edited as a document tree, anything else as
// plain text.
std::string TkvoNfsePrint::AjustarDescricoes(const std::string& aXml, int aLimite) {
    std::vector<std::string> nomes;
    for (const char* nome : kCamposDescricao)
        if (rtl::ContainsStr(aXml, "<" + std::string(nome) + ">")) nomes.emplace_back(nome);
    for (const char* nome : kCamposDescricaoSemCaixa)
        if (rtl::ContainsText(aXml, "<" + std::string(nome) + ">")) nomes.emplace_back(nome);
    if (nomes.empty()) return aXml;
    if (IsWellFormedXml(aXml)) {
        xml::Document doc;
        doc.Load(aXml);
        for (const std::string& nome : nomes) {
            // Matching by local-name ignores namespace prefixes, and only direct children of a
            // Registro element are touched, so fields of the same name elsewhere keep their text.
            const xml::NodeList nos = doc.SelectNodes("//*[local-name()='Registro']/*[local-name()=" +
                                                      xml::XPathLiteral(nome) + "]");
            for (int i = 0; i < nos.Count(); ++i) {
                xml::Node no = nos.Item(i);
                // Text() already decodes one level of escaping and XmlUnescape removes a second,
                // which AcaoDocumento's "&" handling can introduce. SetText takes plain text.
                no.SetText(Cortar(XmlUnescape(no.Text()), aLimite));
            }
        }
        return doc.Xml();
    }
    std::string xml = aXml;
    for (const std::string& nome : nomes) {
        const std::string abre = "<" + nome + ">", fecha = "</" + nome + ">";
        for (std::size_t p = xml.find(abre); p != std::string::npos; p = xml.find(abre, p)) {
            const std::size_t inicio = p + abre.size(), fim = xml.find(fecha, inicio);
            if (fim == std::string::npos) break;
            // The cut is made on unescaped text so that it cannot split an entity: "A &amp; B"
            // with a limit of 3 becomes "A &" and is written back as "A &amp;".
            const std::string novo = XmlEscape(Cortar(XmlUnescape(xml.substr(inicio, fim - inicio)), aLimite));
            xml.replace(inicio, fim - inicio, novo);
            // Continues after the closing tag of the rewritten field; its length may have changed,
            // so the position is computed from the new text.
            p = inicio + novo.size() + fecha.size();
        }
    }
    return xml;
}

// Obtains a ready-made PDF through an engine command instead of rendering a layout. The city's
// ObterPDF setting picks the command, and any value other than "1" or "2" returns without
// printing.
void TkvoNfsePrint::ImprimirComLink(const std::string& aXml, const std::string& aImpressora) {
    const std::string valor = ReadCityIniString(FEngine.ArquivoLocais(), FEngine.Cidade(), "ObterPDF", "0", FEngine.Ambiente());
    const char* comando = valor == "1" ? "ObterPDF" : valor == "2" ? "ObterPdfExporta" : nullptr;
    if (comando == nullptr) return;
    // The PDF lives in a private temporary folder, and every way out below, whether normal or by
    // exception, removes it.
    const std::string pasta = rtl::IncludeTrailingPathDelimiter(rtl::MakePrivateTempDir("nfse-pdf"));
    const std::string arquivo = pasta + "tmp.pdf";
    try {
        TkvoCollectionItem& item = FEngine.Comando(comando);
        item.Parametros().SetParametroByName("XML", aXml);
        item.Parametros().SetParametroByName("CaminhoCompletoArquivo", arquivo);
        FEngine.Executar(comando);
        report::ImprimirPdf(arquivo, aImpressora, FEngine.ConfiguracoesImpressao().QtdeCopias(), "NFSe");
    } catch (const report::EReportError& e) {
        rtl::RemoveTree(pasta);
        throw EkvoNFSeImpressaoException(e.what());
    } catch (...) {
        rtl::RemoveTree(pasta);
        throw;
    }
    rtl::RemoveTree(pasta);
}

// Common path of print, preview and export. An empty aXml keeps the current datasets, which is how
// fields added by ConfigurarCamposCustomizadosImpressao reach the output; a non-empty one rebuilds
// them first.
void TkvoNfsePrint::AcaoDocumento(TAcao aAcao, const std::string& aXml, const std::string& aArquivoRtm,
                                  const std::string& aImpressora, const std::string& aSalvarComo) {
    // This reserved template name bypasses the datasets, the layout and aAcao altogether.
    if (aArquivoRtm == "ImpressaoComLink") return ImprimirComLink(aXml, aImpressora);
    if (!aXml.empty())
        CriarDatasets(rtl::FileExists(rtl::FixSlash(aXml)) ? FEngine.GetUtils().LoadFromFile(rtl::FixSlash(aXml)) : aXml,
                      "");

    TConfiguracoesImpressao& impressao = FEngine.ConfiguracoesImpressao();
    const auto cidade = [&](const char* aChave, const char* aPadrao) {
        return ReadCityIniString(FEngine.ArquivoLocais(), FEngine.Cidade(), aChave, aPadrao, FEngine.Ambiente());
    };
    std::string modelo, mapping;
    if (cidade("Nacional_UsarRtm", "0") != "1") {
        modelo = FEngine.ObterNomeCompletoArquivoDeRecurso("ModeloImpressao.rtm", strImpressao);
        mapping = FEngine.ObterNomeCompletoArquivoDeRecurso(FEngine.MappingFileName(), strEsquema);
    } else {
        // Changes the object's own template name, not just a local one, so the lookup further down
        // uses the national layout when no template was passed, and the name remains set after the
        // call.
        SetNomeArquivoRTM("Nacional/ModeloImpressao.rtm");
        modelo = FEngine.ObterNomeCompletoArquivoDeRecurso(NomeArquivoRTM(), strImpressao);
        mapping = rtl::IncludeTrailingPathDelimiter(rtl::ExpandFileName(FEngine.DiretorioEsquemas())) +
                  "Nacional/v1.01/" + FEngine.MappingFileName();
    }
    impressao.SetArquivoRtm(modelo);
    rtl::TStringList& linhas = FEngine.PrintSettings();
    // SetText replaces the lines of any earlier job, so the additions below must come after it.
    linhas.SetText(impressao.ObterParams());
    linhas.Add("MappingFile=" + mapping);
    for (const auto& ds : Datasets().DataSetList())
        if (rtl::SameText(ds->Campo("DebugMode"), "true")) {
            // One dataset with DebugMode set is enough; stopping here keeps the line from being
            // added twice.
            linhas.Add("DebugMode=true");
            break;
        }
    const std::string escolhido = FEngine.ObterNomeCompletoArquivoDeRecurso(
        rtl::Trim(aArquivoRtm).empty() ? NomeArquivoRTM() : aArquivoRtm, strImpressao);
    // If the requested template cannot be resolved, the default stored above in the settings is
    // used.
    linhas.SetValues("ArquivoRtm", escolhido.empty() ? impressao.ArquivoRtm() : escolhido);

    if (TkvoMappingDataset* config = Datasets().FindDataset("Config")) {
        const std::string logo = config->Campo("LogotipoEmitente");
        // Fails before anything is rendered when a logo is named but absent; an empty logo field
        // is accepted.
        if (!logo.empty() && !rtl::FileExists(rtl::ExpandFileName(logo)))
            throw EkvoNFSeImpressaoException(
                "A ação não pode ser concluída porque o arquivo \"%s\" referente ao LogotipoEmitente não existe.",
                {logo});
    }
    linhas.SetValues("SalvarComo", aSalvarComo.empty() ? NomeArquivoPDF() : aSalvarComo);
    linhas.SetValues("Impressora", aImpressora.empty() ? NomeImpressora() : aImpressora);
    linhas.SetValues("VisualizadorPdf", impressao.VisualizadorPdf());

    std::string xml = Datasets().GerarXml();
    // PrintXml keeps the XML as generated; the rewriting below affects only the copy sent to the
    // engine.
    FPrintXml = xml;
    // Collapsing "&amp;" first prevents the next step from escaping it twice: "&amp;" ends as
    // "&amp;", whereas "&lt;" becomes "&amp;lt;".
    xml = Substituir(xml, "&amp;", "&");
    xml = Substituir(xml, "&", "&amp;");
    // The markers are resolved only after the "&" steps; done earlier, their "&lt;" would itself
    // turn into "&amp;lt;".
    xml = Substituir(xml, "###lt###", "&lt;");
    xml = Substituir(xml, "###gt###", "&gt;");
    if (cidade("RemoverQuebraLinhaNoRtm", "0") == "1") {
        // Comes before the double-space replacement, so that spaces produced here are reduced as
        // well: "a| b" becomes "a  b" and then "a b".
        xml = Substituir(xml, "|", " ");
        xml = Substituir(xml, "&#xD;", "");
        xml = Substituir(xml, "  ", " ");
    }
    xml = AjustarDescricoes(xml, rtl::StrToIntDef(cidade("LimiteDiscriminacaoNoRtm", "0"), 0));

    switch (aAcao) {
        case acImprimir: FEngine.Imprimir(xml); break;
        case acVisualizar: FEngine.Visualizar(xml); break;
        case acExportar: FEngine.Exportar(xml); break;
        case acEditar: FEngine.Editar(xml); break;
    }
}

void TkvoNfsePrint::VisualizarDocumento(const std::string& aXml, const std::string& aArquivoModelo) {
    AcaoDocumento(acVisualizar, aXml, aArquivoModelo, "", "");
}

void TkvoNfsePrint::ImprimirDocumento(const std::string& aXml, const std::string& aArquivoModelo,
                                      const std::string& aImpressora) {
    AcaoDocumento(acImprimir, aXml, aArquivoModelo, aImpressora, "");
}

void TkvoNfsePrint::EditarDocumento(const std::string& aXml, const std::string& /*aArquivoModelo*/) {
    if (!aXml.empty()) CriarDatasets(aXml, "");
    throw EkvoNFSeOperacaoIndisponivelException(
        "O editor de modelos de impressão não está disponível nesta plataforma. Use VisualizarImpressao ou "
        "ExportarImpressaoParaPDF.");
}

void TkvoNfsePrint::ExportarDocumentoParaPDF(const std::string& aXml, const std::string& aArquivoModelo,
                                             const std::string& aFileName, int aFormatoExportacao) {
    // Stored before AcaoDocumento runs, because that method builds the print parameters from this
    // same settings object.
    FEngine.ConfiguracoesImpressao().SetFormatoExportacao(aFormatoExportacao);
    AcaoDocumento(acExportar, aXml, aArquivoModelo, "", aFileName);
}

void TkvoNfsePrint::First() {
    if (!Datasets().DataSetList().empty()) Datasets().DataSetList().front()->First();
}

void TkvoNfsePrint::Next() {
    if (!Datasets().DataSetList().empty()) Datasets().DataSetList().front()->Next();
}

bool TkvoNfsePrint::Eof() {
    // With no datasets this reports the end, so a loop that reads until Eof simply does not run.
    return Datasets().DataSetList().empty() || Datasets().DataSetList().front()->Eof();
}

// Reads from each dataset's current record, and when two datasets share a field name the earlier
// one in the list wins. Call CampoExiste first where a missing field is acceptable.
std::string TkvoNfsePrint::Campo(const std::string& aCampo) {
    for (const auto& ds : Datasets().DataSetList())
        if (ds->CampoExiste(aCampo)) return ds->Campo(aCampo);
    throw EkvoNFSeException("Campo \"%s\" não encontrado", {aCampo});
}

bool TkvoNfsePrint::CampoExiste(const std::string& aCampo) {
    for (const auto& ds : Datasets().DataSetList())
        if (ds->CampoExiste(aCampo)) return true;
    return false;
}

// ---- TkvoNFSeImpressao -----------------------------------------------------------------------

TkvoNFSeImpressao::TkvoNFSeImpressao(TkvoBaltrix& aGov, TkvoGovUtils& aUtils)
    : FGov(aGov), FUtils(aUtils), FPrintRB(std::make_unique<kvoPrintRB::TkvoCustomGovPrint>()) {}

// Defined here, where the renderer's full type is known; the header only forward-declares it, and
// unique_ptr needs the complete type to delete it.
TkvoNFSeImpressao::~TkvoNFSeImpressao() = default;

// Reads the parameter lines, checks that the template and mapping files exist, and only then
// resets the datasets and sets up the renderer. An empty QtdeCopias counts as one copy.
void TkvoNFSeImpressao::Configurar() {
    const rtl::TStringList params(FParams);
    const std::string copias = params.Values("QtdeCopias");
    const int qtde = copias.empty() ? 1 : rtl::StrToInt(copias);
    const std::string modelo = params.Values("ArquivoRTM");
    if (!rtl::FileExists(modelo)) throw EkvoNFSeReportException("Arquivo %s não encontrado.", {modelo});
    const std::string mapping = params.Values("MappingFile");
    if (mapping.empty() || !rtl::FileExists(mapping))
        throw EkvoNFSeCheckParams("MappingFile não configurado ou arquivo inexistente.");
    FPrintNfseDatasets.Reset();
    FPrintNfseDatasets.SetMappingFileName(mapping);
    FPrintNfseDatasets.CriarMappingDatasets(FModoImpressao == printRPS ? "DadosRPS" : "DadosNFSe");
    FPrintNfseDatasets.CriarMappingDatasets("Config");
    FPrintRB->SetQtdeCopias(qtde);
    FPrintRB->SetArquivoRtm(modelo);
    FPrintRB->SetImpressora(params.Values("Impressora"));
    FPrintRB->SetSalvarComo(params.Values("SalvarComo"));
    FPrintRB->SetVisualizador(params.Values("VisualizadorPdf"));
}

// Relies on Configurar having created the datasets. The XML is loaded in two passes, the second
// one naming Config.
void TkvoNFSeImpressao::CarregarDados() {
    if (FXml.empty()) throw EkvoNFSeReportException("XML para impressão da NFS-e está vazio.");
    FPrintNfseDatasets.CarregarXml(FXml, "");
    if (FPrintNfseDatasets.FindDataset("Config") == nullptr)
        throw EkvoNFSeImpressaoException("Dataset de configurações de impressão não foi criado");
    FPrintNfseDatasets.CarregarXml(FXml, "Config");
    if (!rtl::TStringList(FParams).Values("DebugMode").empty()) {
        // Beside the host program: the current folder is never changed here.
        const std::string arquivo = rtl::ExpandFileName("PrintXml_DLL.xml");
        rtl::WriteFileBytes(arquivo, FPrintNfseDatasets.GerarXml());
    }
    // The renderer gets the same name whether Configurar created DadosRPS or DadosNFSe. The debug
    // file is written before this, so it still shows the original name.
    FPrintNfseDatasets.DataSetList().front()->SetNome("DadosImpressao");
    // These are plain pointers to datasets that FPrintNfseDatasets continues to own, so it must
    // stay alive and unreset while the renderer works. It is declared before FPrintRB and
    // therefore destroyed after it.
    std::vector<TkvoMappingDataset*> fontes;
    for (const auto& ds : FPrintNfseDatasets.DataSetList()) fontes.push_back(ds.get());
    FPrintRB->SetDataSources(std::move(fontes));
}

// Runs the shared sequence and then the renderer method passed as a member pointer. The
// unavailable-operation exception keeps its type so callers can tell it apart; other standard
// exceptions become EkvoException with just their message.
template <typename Acao>
void TkvoNFSeImpressao::Executar(Acao aAcao) {
    try {
        Configurar();
        CarregarDados();
        ((*FPrintRB).*aAcao)();
    } catch (const EkvoNFSeOperacaoIndisponivelException&) {
        throw;
    } catch (const std::exception& e) {
        throw kvoNFSeException::EkvoException(std::string(e.what()));
    }
}

void TkvoNFSeImpressao::Imprimir() { Executar(&TkvoPrintRB::Imprimir); }

void TkvoNFSeImpressao::Visualizar() { Executar(&TkvoPrintRB::Visualizar); }

void TkvoNFSeImpressao::Editar() { Executar(&TkvoPrintRB::Editar); }

void TkvoNFSeImpressao::Exportar() { Executar(&TkvoPrintRB::Exportar); }

}  // namespace kvo
