/*
 * Turns lists of return records into JSON text by filling positional templates, and rewrites
 * single fields of stored CSV lines. Both JSON generators follow one path: read the inner template
 * once, collect a record's values in template order, escape them, fill one text per record, and
 * place the comma-joined result in an outer template. Escaping comes last among the value steps,
 * because the replacements and the XML compaction must see the raw text. The two CSV functions
 * share one helper that splits, replaces and joins. Nothing is kept between calls.
 */
#include "api/kvoNFSeRetornoJsonCsv.h"

#include <nlohmann/json.hpp>

#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "platform/rtl/format.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

std::string PastaOrfeno(const std::string& aArquivos) {
    return rtl::IncludeTrailingPathDelimiter(rtl::FixSlash(aArquivos)) + "Esquemas/Orfeno/";
}

// A missing template reads as an empty text, and an empty template gives an empty JSON.
std::string LerTemplate(const std::string& aArquivos, const std::string& aNome) {
    const std::string arquivo = PastaOrfeno(aArquivos) + aNome;
    return rtl::FileExists(arquivo) ? rtl::ReadTextFile(arquivo) : std::string();
}

// The text as it may stand between the quotes of a JSON string.
std::string JsonEscape(const std::string& aTexto) {
    const std::string dump =
        nlohmann::json(aTexto).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // dump puts its own quotes around the text, and they are cut off because the template supplies
    // them. An empty text dumps as two quotes, so the length is 2 - 2 = 0 and the result is empty.
    return dump.substr(1, dump.size() - 2);
}

std::string CodificarQuebras(std::string aTexto) {
    // The two-character breaks go first so that a CR LF gives one marker. With the single
    // characters first, the same break would give two.
    for (std::string_view quebra : {"\r\n", "\n\r", "\r", "\n"})
        aTexto = rtl::StringReplace(aTexto, quebra, "<!--CRLF-->", rtl::rfReplaceAll);
    return aTexto;
}

// A JSON template may use only the first of its values (an empty one gives an empty JSON);
// other directives, and more "%s" than values, still fail.
std::string Preencher(const std::string& aNome, const std::string& aTemplate,
                      const std::vector<std::string>& aValores) {
    return FillTemplateFile(aNome, aTemplate, aValores, rtl::TemplateValues::AtMost);
}

std::string ReescreverCampo(const std::string& aLinha, size_t aIndice, const std::string& aValor,
                            const std::string& aDelimitador, const TkvoLogRetorno& aLog) {
    std::vector<std::string> campos = SplitText(aLinha, aDelimitador);
    // The index counts from zero, so index 12 needs at least 13 fields. A shorter line is returned
    // whole rather than padded, which keeps its columns where they were.
    if (campos.size() <= aIndice) {
        if (aLog)
            aLog("O CSV nao esta completo, quantidade de campos=" + std::to_string(campos.size()) +
                 " - conteudo " + aLinha);
        return aLinha;
    }
    campos[aIndice] = aValor;
    return rtl::JoinStrings(campos, aDelimitador);
}

}  // namespace

std::string CarregarCaracteresInvalidosJson(const std::string& aDiretorioEsquemas,
                                            const std::string& aTexto) {
    const std::string arquivo =
        ExpandFolderPath(aDiretorioEsquemas) + "Orfeno/nfseCaracteresInvalidosJson.ini";
    // Without the file the text returns untouched, tabs included, since the tab step below runs
    // inside the section loop.
    if (!rtl::FileExists(arquivo)) return aTexto;
    const rtl::TMemIniFile ini(arquivo);
    rtl::TStringList secoes;
    ini.ReadSections(secoes);
    std::string texto = aTexto;
    // Sections are looked up by the names "0", "1", "2" and so on, and the section count just
    // bounds the loop. With sections 0, 1 and 5 the numbers tried are 0, 1 and 2, so the numbering
    // has to run without gaps from 0. Each replacement works on the result of the previous one, so
    // the order of the sections matters.
    for (int i = 0; i < secoes.Count(); ++i) {
        const std::string secao = std::to_string(i);
        if (!ini.SectionExists(secao)) continue;
        rtl::TStringList pares;
        ini.ReadSectionValues(secao, pares);
        if (pares.Empty()) continue;
        // One section holds one replacement: the first pair's name is the text to find and its
        // value is what takes its place. Further pairs in the section are not read.
        const std::string nome = pares.Names(0);
        if (!nome.empty())
            texto = rtl::StringReplace(texto, nome, pares.ValueFromIndex(0), rtl::rfReplaceAll);
        texto = rtl::StringReplace(texto, "\t", " ", rtl::rfReplaceAll);
    }
    return texto;
}

std::string GerarJsonRetorno(const TListaRetornoWS& aRetornoWS, bool aTodos,
                             const TkvoArquivosJson& aArquivos) {
    const std::string interno = LerTemplate(aArquivos.Arquivos, "template_JsonInterno.txt");
    std::string lista;
    for (int i = 0; i < aRetornoWS.Count(); ++i) {
        const TconverterX& r = aRetornoWS.Items(i);
        // The replacement file is applied to the raw text, so its entries can still match real
        // line breaks; these become markers just afterwards, before the compaction.
        const std::string xml = CompactXmlText(CodificarQuebras(
            CarregarCaracteresInvalidosJson(aArquivos.DiretorioEsquemas, r.XmlImpressao)));
        // The order is the contract with the template, whose "%s" are filled by position. A value
        // inserted in the middle shifts each later one, so a new value belongs at the end.
        std::vector<std::string> valores = {
            r.Status, r.Motivo, r.Protocolo, r.CNPJ, r.InscricaoMunicipal, r.NumeroRps,
            r.SerieRps, r.Tipo, r.NumeroNFSe, r.DataEmissaoNFSe, r.CodVerificacao, r.Situacao,
            r.DataAutorizacao, r.DataCancelamento, r.ChaveCancelamento, xml};
        for (std::string& v : valores) v = JsonEscape(v);
        // The test looks at the collected text, not at the index. With an empty inner template
        // each record adds nothing, the list stays empty and no stray commas appear.
        if (!lista.empty()) lista += ",";
        lista += Preencher("template_JsonInterno.txt", interno, valores);
        if (!aTodos) break;
    }
    return Preencher("template_Json.txt", LerTemplate(aArquivos.Arquivos, "template_Json.txt"),
                     {lista});
}

std::string GerarJsonRetornoTomadas(const TListaRetornoWSNotasTomadas& aLista,
                                    const TkvoArquivosJson& aArquivos) {
    const std::string interno = LerTemplate(aArquivos.Arquivos, "template_JsonInternoTomadas.txt");
    // Applied to names, addresses, the motive, the service description and the XML; codes,
    // numbers, dates and amounts go in without it.
    auto limpo = [&](const std::string& v) {
        return CarregarCaracteresInvalidosJson(aArquivos.DiretorioEsquemas, v);
    };
    std::string lista;
    for (int i = 0; i < aLista.Count(); ++i) {
        const TconverterXNotasTomadas& r = aLista.Items(i);
        std::vector<std::string> valores = {
            limpo(r.EnderecoPrestador), r.NumeroPrestador, limpo(r.ComplementoPrestador),
            limpo(r.BairroPrestador), r.CodigoCidadePrestador, r.UfPrestador, r.CepPrestador,
            limpo(r.RazaoSocialPrestador), limpo(r.NomeFantasiaPrestador), r.CNPJ,
            r.InscricaoMunicipal, limpo(r.EnderecoTomador), r.NumeroTomador,
            limpo(r.ComplementoTomador), limpo(r.BairroTomador), r.CodigoCidadeTomador,
            r.UfTomador, r.CepTomador, limpo(r.RazaoSocialTomador), limpo(r.NomeFantasiaTomador),
            r.CpfCnpjTomador, r.InscMunicipalTomador, r.EmailTomador, r.TelefoneTomador,
            r.SerieRps, r.NumeroRps, r.Tipo, r.DataEmissaoNFSe, r.NumeroNFSe, r.DataAutorizacao,
            r.CodVerificacao, r.DataCancelamento, r.ChaveCancelamento, r.AliquotaIss,
            r.IssRetido, r.ValorIss, r.ItemListaServico, r.CodigoCNAE, r.CodigoCidadePrestacao,
            r.ValorPis, r.ValorCofins, r.ValorInss, r.ValorIr, r.ValorCsll, r.Situacao,
            r.Status, limpo(r.Motivo), limpo(r.DiscriminacaoServico), r.CodTributacaoMunicipio,
            r.ValorServicos, r.ValorDeducoes, r.OptanteSimples, CompactXmlText(limpo(r.Xml))};
        for (std::string& v : valores) v = JsonEscape(v);
        if (!lista.empty()) lista += ",";
        lista += Preencher("template_JsonInternoTomadas.txt", interno, valores);
    }
    // The list comes last, after the count and the page flag, so an outer template needs all three
    // "%s" to show the records.
    return Preencher("template_JsonTomadas.txt",
                     LerTemplate(aArquivos.Arquivos, "template_JsonTomadas.txt"),
                     {std::to_string(aLista.Count()), aLista.NextPage() ? "true" : "false", lista});
}

std::string FormatarChaveCancelamentoCsv(const std::string& aLinha, const std::string& aChave,
                                         const std::string& aDelimitador,
                                         const TkvoLogRetorno& aLog) {
    if (aLog) aLog("Atualizando campo CSV do RetornoWS com a nova ChaveCancelamento");
    // The index follows the CSV layout, which differs from the JSON value order above: there the
    // cancellation key stands at index 14 and the situation at 11, here they are 12 and 10.
    return ReescreverCampo(aLinha, 12, aChave, aDelimitador, aLog);
}

std::string AtualizarSituacaoCsv(const std::string& aLinha, const std::string& aSituacao,
                                 const std::string& aDelimitador, const TkvoLogRetorno& aLog) {
    // Logged before the fields are counted, so this entry alone does not show that the line was
    // changed.
    if (aLog) aLog("Atualizando campo CSV do RetornoWS com a nova Situacao");
    return ReescreverCampo(aLinha, 10, aSituacao, aDelimitador, aLog);
}

}  // namespace kvo
