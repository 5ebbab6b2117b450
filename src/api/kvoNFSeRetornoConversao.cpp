/*
 * Turns the raw answers to a send, a batch query or a single-invoice query into return records, a
 * CSV text and a JSON text, all kept in the context passed by the caller. The public converters
 * differ in the converter operations they choose and in how they build records; the shared
 * sequence lives in one template that calls them back through lambdas. An answer is first
 * converted to CSV, and the typed answer is then read from that CSV. Records are filled in order,
 * each with a snapshot of the CSV, and the last snapshot usually becomes the stored text. The JSON
 * is replaced only after a complete conversion.
 */
#include "api/kvoNFSeRetornoConversao.h"

#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// The log callback is optional; without one the text is dropped.
void Log(const TkvoConversaoRetorno& aCtx, const std::string& aTexto) {
    if (aCtx.Log) aCtx.Log(aTexto);
}

std::string StatusGeral(int aCodigo) {
    switch (aCodigo) {
        case 1: return "EMPROCESSAMENTO";
        case 2: return "ERRO";
        default: return "SUCESSO";
    }
}

// Differs from the general mapping at both ends: 0 means that the batch was accepted and is still
// being processed, and an unlisted code gives an empty status instead of "SUCESSO".
std::string StatusAssincrono(int aCodigo) {
    switch (aCodigo) {
        case 0:
        case 1: return "EMPROCESSAMENTO";
        case 2: return "ERRO";
        default: return {};
    }
}

// Lines end at CR LF, CR or LF.
std::vector<std::string> DividirLinhas(const std::string& aTexto) {
    std::vector<std::string> linhas;
    std::string atual;
    for (size_t i = 0; i < aTexto.size(); ++i) {
        const char c = aTexto[i];
        if (c == '\r' || c == '\n') {
            linhas.push_back(std::move(atual));
            atual.clear();
            // Skips the LF of a CR LF pair, which would otherwise add an empty line and shift the
            // line numbers that are matched with the items.
            if (c == '\r' && i + 1 < aTexto.size() && aTexto[i + 1] == '\n') ++i;
        } else {
            atual += c;
        }
    }
    // Text after the last break counts as a line, but a closing break adds none: "a\nb" and
    // "a\nb\n" both give two lines.
    if (!atual.empty()) linhas.push_back(std::move(atual));
    return linhas;
}

// Ends every line with CR LF, the last one too, so "a\nb" comes back from split and join as
// "a\r\nb\r\n".
std::string JuntarLinhas(const std::vector<std::string>& aLinhas) {
    std::string texto;
    for (const std::string& l : aLinhas) texto += l + "\r\n";
    return texto;
}

// Rewrites line i when the text has it: a CSV shorter than the item list leaves the missing
// lines alone instead of failing a conversion the municipality already answered.
template <class F>
void ReescreverLinha(std::vector<std::string>& aLinhas, int i, F aReescrita) {
    if (i >= 0 && static_cast<size_t>(i) < aLinhas.size()) aLinhas[i] = aReescrita(aLinhas[i]);
}

// Fills what can be taken straight from the item. Status, CSV, XmlRps, Protocolo and
// ChaveCancelamento depend on the operation and are left to the caller.
void PreencherItem(TconverterX& r, const TkvoRetConsultaNFSe& item, const TkvoLogRetorno& log) {
    r.Motivo = item.Motivo;
    r.CNPJ = item.CNPJ;
    r.InscricaoMunicipal = item.InscricaoMunicipal;
    r.SerieRps = item.SerieRps;
    r.NumeroRps = item.NumeroRps;
    r.NumeroNFSe = item.NumeroNFSe;
    r.CodVerificacao = item.CodVerificacao;
    r.Situacao = item.Situacao;
    r.Tipo = item.Tipo;
    r.XmlImpressao = item.XmlImpressao;
    r.DataEmissaoNFSe = FormatarDataUnica(item.DataEmissaoNFSe, log);
    r.DataAutorizacao = FormatarDataUnica(item.DataAutorizacao, log);
    r.DataCancelamento = FormatarDataUnica(item.DataCancelamento, log);
}

std::string ChaveCancelamento(const TkvoConversaoRetorno& aCtx, const TkvoRetConsultaNFSe& item,
                              bool aPorCodVerificacao) {
    // The flag swaps only the first part of the key: the verification code instead of the invoice
    // number. RPS number, series and type follow in either case.
    const std::string primeiro = aPorCodVerificacao ? item.CodVerificacao : item.NumeroNFSe;
    return item.ChaveCancelamento + "|" +
           FormatarChaveCancelamento(primeiro, item.NumeroRps, item.SerieRps, item.Tipo, aCtx.Log);
}

// Without a callback for city settings this is false, so keys start with the invoice number.
bool PorCodVerificacao(const TkvoConversaoRetorno& aCtx) {
    return aCtx.LerCidade && aCtx.LerCidade("ConsultarPorCodVerificacao", "") == "1";
}

std::string LerCidade(const TkvoConversaoRetorno& aCtx, const std::string& aChave,
                      const std::string& aPadrao) {
    return aCtx.LerCidade ? aCtx.LerCidade(aChave, aPadrao) : aPadrao;
}

// The steps every conversion shares: clear, log, encode, the two converter operations and the
// clean-up. aPasso builds the records; the JSON is stored only when everything succeeded, the
// CSV text by aArmazenarCsv also when a step failed.
template <class TRet, class TOps, class TPasso, class TCsv>
void Conversao(TkvoConversaoRetorno& aCtx, const std::string& aLinhaLog,
               const std::string& aRetorno, bool aCodificar, bool aTodos, TOps aOps,
               TPasso aPasso, TCsv aArmazenarCsv) {
    // Done outside the try, so records of an earlier operation are gone even if this one fails,
    // and the CSV handler can't pick up an old record.
    aCtx.RetornoWS.Clear();
    Log(aCtx, aLinhaLog);
    // Declared before the try so that the handler can still pass it on; it is empty if the
    // converter itself failed.
    std::string csvLimpo;
    try {
        const std::string xml = aCodificar ? CodificarQuebrasLinha(aRetorno) : aRetorno;
        // The typed answer is built from the raw CSV inside this call; the clean-up on the next
        // line must not come earlier.
        const auto [csv, tipo] = aOps(xml);
        csvLimpo = LimparCsvRetorno(csv);
        // A step that returns false ends the conversion without storing CSV or JSON, because
        // another operation has taken over. The text is passed as a modifiable variable, so a step
        // may also rewrite the CSV that is stored afterwards.
        if (!aPasso(*tipo, csvLimpo)) return;
        const std::string json = GerarJsonRetorno(aCtx.RetornoWS, aTodos, aCtx.ArquivosJson);
        aArmazenarCsv(csvLimpo);
        aCtx.RetornoJson = json;
    } catch (...) {
        // Keeps the CSV reached so far and passes the exception on; RetornoJson keeps its former
        // value.
        aArmazenarCsv(csvLimpo);
        throw;
    }
}

// The two converter steps of an answer kind: its CSV text, then the typed answer read back from
// that text.
template <class TTipo>
auto PassosConversor(TkvoConverterX& aConv,
                     std::string (TkvoConverterX::*aCsv)(const std::string&, const std::string&),
                     std::unique_ptr<TTipo> (TkvoConverterX::*aTipo)(const std::string&)) {
    // The returned function holds the converter by reference, so it may only be called while that
    // converter exists.
    return [&aConv, aCsv, aTipo](const std::string& xml) {
        std::string csv = (aConv.*aCsv)(xml, "");
        auto tipo = (aConv.*aTipo)("ConteudoCSV=" + csv);
        // The text is moved out only now, after the typed step has read it.
        return std::make_pair(std::move(csv), std::move(tipo));
    };
}

// Takes the last record because the multi-item conversions rewrite one line per item: only the
// last snapshot contains all the rewritten lines. With no records the stored CSV stays as it was.
void ArmazenarCsvDoUltimo(TkvoConversaoRetorno& aCtx) {
    if (aCtx.RetornoWS.Count() > 0)
        aCtx.RetornoCSV = aCtx.RetornoWS.Items(aCtx.RetornoWS.Count() - 1).CSV;
}

// Accepts true, false or a whole number, where any number but 0 is true. A setting that is empty
// or malformed raises an error instead of counting as false.
bool LerBooleano(const std::string& aTexto) {
    const std::string t = rtl::Trim(aTexto);
    if (rtl::SameText(t, "true")) return true;
    if (rtl::SameText(t, "false")) return false;
    try {
        size_t fim = 0;
        const long long n = std::stoll(t, &fim);
        // The number must use up the whole text: "1x" stops after one of two characters and falls
        // through to the error, as do texts that std::stoll rejects or finds out of range.
        if (fim == t.size()) return n != 0;
    } catch (const std::exception&) {
    }
    throw rtl::EConvertError("'" + t + "' is not a valid boolean value");
}

// Records of an answer without items: status, reason and the whole CSV.
void RegistroSemItens(TkvoConversaoRetorno& aCtx, const TkvoRetCustom& aTipo,
                      const std::string& aCsv, const std::function<void(TconverterX&)>& aAntes) {
    auto r = std::make_unique<TconverterX>();
    r->Status = StatusGeral(aTipo.Status);
    r->Motivo = aTipo.Motivo;
    r->CSV = aCsv;
    // The optional callback completes the record before it is added, so if it raises an exception
    // the list stays without this record.
    if (aAntes) aAntes(*r);
    aCtx.RetornoWS.Add(std::move(r));
}

}  // namespace

std::string CodificarQuebrasLinha(const std::string& aTexto) {
    std::string t = aTexto;
    // The two-character breaks come first, so that "a\r\nb" gets one marker; replacing the single
    // characters first would give it two.
    for (std::string_view quebra : {"\r\n", "\n\r", "\r", "\n"})
        t = rtl::StringReplace(t, quebra, "<!--CRLF-->", rtl::rfReplaceAll);
    return t;
}

// Markers are removed without a substitute, so the parts of a broken text are joined directly:
// "a<!--CRLF-->b" becomes "ab".
std::string LimparCsvRetorno(const std::string& aCsv) {
    return rtl::StringReplace(rtl::StringReplace(aCsv, "¢", ";", rtl::rfReplaceAll),
                              "<!--CRLF-->", "", rtl::rfReplaceAll);
}

// A date that can't be read doesn't stop the conversion: the error is logged and the text returned
// as received. A blank text is returned unchanged, without a log entry.
std::string FormatarDataUnica(const std::string& aTexto, const TkvoLogRetorno& aLog) {
    if (rtl::Trim(aTexto).empty()) return aTexto;
    try {
        // In this mask "nn" stands for the minutes, since "mm" is the month, and the quoted T is a
        // literal character.
        return ReformatDateText(aTexto, "yyyy-mm-dd\"T\"hh:nn:ss");
    } catch (const std::exception& e) {
        if (aLog) aLog(std::string("Erro ao executar FormatarDataUnica: ") + e.what());
        return aTexto;
    }
}

// Always writes three underscores, so each part keeps its position: "15" with three blank parts
// gives "15___". A part of spaces counts as empty, but other parts are not trimmed.
std::string FormatarChaveCancelamento(const std::string& a, const std::string& b,
                                      const std::string& c, const std::string& d,
                                      const TkvoLogRetorno& aLog) {
    if (aLog) aLog("Formatando chave de Cancelamento");
    auto parte = [](const std::string& p) { return rtl::Trim(p).empty() ? std::string() : p; };
    return parte(a) + "_" + parte(b) + "_" + parte(c) + "_" + parte(d);
}

// Finds the XML that was sent for an RPS number in the batch still held by the context. The first
// match wins; no match or an empty batch gives an empty text.
std::string GetXmlRps(const TkvoConversaoRetorno& aCtx, const std::string& aNumero) {
    if (aCtx.LoteEnvioRps.empty()) return {};
    Log(aCtx, "Atualizando o campo XmlRps do RetornoWS com LoteEnvioRps");
    for (const TkvoRpsDoLote& rps : aCtx.LoteEnvioRps)
        if (rtl::SameText(rps.NumeroRps, aNumero)) return rps.XmlRps;
    return {};
}

// The answer describes the batch, not single invoices, so the records are built from the RPS that
// were sent. With three RPS under processing, list mode gives three records and the other mode
// gives one; an empty batch gives none.
void ConverterRetornoEnvioAssincrono(TkvoConversaoRetorno& aCtx, const std::string& aRetorno) {
    TkvoConverterX& conv = aCtx.Converter;
    std::string csvFinal;
    Conversao<TkvoRetEnvioNFSe>(
        aCtx, "Convertendo o retorno do EnvioAssincrono", aRetorno, false, false,
        PassosConversor(conv, &TkvoConverterX::ConverterRetEnvioNFSe,
                        &TkvoConverterX::ConverterRetEnvioNFSeTipo),
        [&](const TkvoRetEnvioNFSe& tipo, std::string& csv) {
            const std::string status = StatusAssincrono(tipo.Status);
            for (size_t i = 0; i < aCtx.LoteEnvioRps.size(); ++i) {
                auto r = std::make_unique<TconverterX>();
                r->Status = status;
                r->Motivo = tipo.Motivo;
                r->Protocolo = tipo.Protocolo;
                if (status == "EMPROCESSAMENTO") {
                    if (aCtx.RetornoLoteAssincronoLista) {
                        r->XmlRps = aCtx.LoteEnvioRps[i].XmlRps;
                    } else {
                        // Without list mode the single record carries the XML of all RPS, joined
                        // by CR LF with no break before the first.
                        std::string juntos;
                        for (const TkvoRpsDoLote& rps : aCtx.LoteEnvioRps)
                            juntos = rtl::Trim(juntos).empty() ? rps.XmlRps
                                                               : juntos + "\r\n" + rps.XmlRps;
                        r->XmlRps = juntos;
                    }
                }
                aCtx.RetornoWS.Add(std::move(r));
                // An error concerns the whole batch, so one record is enough even in list mode.
                if (status == "ERRO" || !aCtx.RetornoLoteAssincronoLista) break;
            }
            // The CSV calls an accepted batch "SUCESSO"; the word is replaced throughout the text
            // so that it agrees with the status of the records.
            csv = rtl::StringReplace(csv, "SUCESSO", "EMPROCESSAMENTO", rtl::rfReplaceAll);
            csvFinal = csv;
            return true;
        },
        [&](const std::string& csv) {
            // The stored text comes from the converted CSV and not from a record, as an empty
            // batch has none. If the step failed before its rewrite, the cleaned CSV is used, and
            // an empty text leaves RetornoCSV alone.
            const std::string texto = csvFinal.empty() ? csv : csvFinal;
            if (!texto.empty()) aCtx.RetornoCSV = texto;
        });
}

void ConverterRetornoEnvioSincrono(TkvoConversaoRetorno& aCtx, const std::string& aRetorno) {
    TkvoConverterX& conv = aCtx.Converter;
    // Runs for every record, with or without items. Only if the city setting is on does it read
    // the unencoded answer again, through the typed operation of the asynchronous send, to get the
    // protocol.
    auto protocolo = [&](TconverterX& r) {
        if (!LerBooleano(LerCidade(aCtx, "PossuiProtocoloRetEnvioSincrono", "0"))) return;
        Log(aCtx, "Atualizando o campo Protocolo do RetornoWS (cidade configurada com "
                  "PossuiProtocoloRetEnvioSincrono=1)");
        r.Protocolo = conv.ConverterRetEnvioNFSeTipo(aRetorno)->Protocolo;
    };
    Conversao<TkvoRetEnvioSincronoNFSe>(
        aCtx, "Convertendo o retorno do EnvioSincrono", aRetorno, true, true,
        PassosConversor(conv, &TkvoConverterX::ConverterRetEnvioSincronoNFSe,
                        &TkvoConverterX::ConverterRetEnvioSincronoNFSeTipo),
        [&](const TkvoRetEnvioSincronoNFSe& tipo, const std::string& csv) {
            const int n = tipo.Lista.Count();
            if (n <= 0) {
                RegistroSemItens(aCtx, tipo, csv, protocolo);
                return true;
            }
            // Line i of the CSV is taken to belong to item i; the rewriting below depends on that
            // order.
            std::vector<std::string> linhas = DividirLinhas(csv);
            for (int i = 0; i < n; ++i) {
                const TkvoRetConsultaNFSe& item = tipo.Lista.Items(i);
                auto r = std::make_unique<TconverterX>();
                r->Status = StatusGeral(tipo.Status);
                PreencherItem(*r, item, aCtx.Log);
                if (r->Status == "SUCESSO") {
                    r->ChaveCancelamento = ChaveCancelamento(aCtx, item, PorCodVerificacao(aCtx));
                    ReescreverLinha(linhas, i, [&](const std::string& l) {
                        return FormatarChaveCancelamentoCsv(l, r->ChaveCancelamento,
                                                            aCtx.DelimitadorDoCampoCSV, aCtx.Log);
                    });
                }
                r->CSV = JuntarLinhas(linhas);
                // Must follow PreencherItem, which sets the RPS number used for the search.
                r->XmlRps = GetXmlRps(aCtx, r->NumeroRps);
                protocolo(*r);
                aCtx.RetornoWS.Add(std::move(r));
            }
            return true;
        },
        [&](const std::string&) { ArmazenarCsvDoUltimo(aCtx); });
}

void ConverterRetornoConsultaLote(TkvoConversaoRetorno& aCtx, const std::string& aRetorno,
                                  const std::string& aProtocolo) {
    TkvoConverterX& conv = aCtx.Converter;
    // Tells the CSV handler at the end that a follow-up query has taken over the results.
    bool seguiu = false;
    Conversao<TkvoRetConsultaLoteNFSe>(
        aCtx, "Convertendo o retorno da Consulta de Lote", aRetorno, true, true,
        PassosConversor(conv, &TkvoConverterX::ConverterRetConsultarLoteNFSe,
                        &TkvoConverterX::ConverterRetConsultarLoteNFSeTipo),
        [&](const TkvoRetConsultaLoteNFSe& tipo, const std::string& csv) {
            const int n = tipo.Lista.Count();
            const std::string xml = CodificarQuebrasLinha(aRetorno);
            // A single successful invoice whose answer mentions "idCancelamento" is treated as the
            // result of a cancellation, which has its own branch below and never triggers the
            // follow-up query.
            const bool cancelada =
                n == 1 && tipo.Status == 0 && rtl::ContainsText(xml, "idCancelamento");
            const std::string forcar =
                rtl::Trim(LerCidade(aCtx, "ForcarConsultaAposConsultaLoteCom", ""));
            // Some cities are set up to query the invoice again after its batch. This needs
            // exactly one successful invoice and a callback to run the query.
            if (n == 1 && tipo.Status == 0 && !cancelada && !forcar.empty() && aCtx.Consultar) {
                const TkvoRetConsultaNFSe& item = tipo.Lista.Items(0);
                // Set before the call, so that even if the follow-up query raises an exception its
                // CSV isn't overwritten. The setting is then tested in order: verification code,
                // invoice number, and for any other text the RPS data.
                seguiu = true;
                if (rtl::ContainsText(forcar, "CodVerificacao"))
                    aCtx.Consultar(item.CodVerificacao, "", "", "", "");
                else if (rtl::ContainsText(forcar, "NumeroNFSe"))
                    aCtx.Consultar(item.NumeroNFSe, "", "", "", "");
                else
                    aCtx.Consultar("", item.NumeroRps, item.SerieRps, item.Tipo, "");
                return false;
            }
            const std::string protocolo = rtl::Trim(aProtocolo);
            // For cities whose "FluxoCancelar" mentions "ConsultarLote" the protocol is added to
            // the key, so "|15_7_A_1" with protocol 889 becomes "|15_7_A_1_889".
            const std::string sufixo =
                !protocolo.empty() &&
                        rtl::ContainsText(LerCidade(aCtx, "FluxoCancelar", ""), "ConsultarLote")
                    ? "_" + protocolo
                    : std::string();
            if (n <= 0) {
                RegistroSemItens(aCtx, tipo, csv, nullptr);
                return true;
            }
            std::vector<std::string> linhas = DividirLinhas(csv);
            for (int i = 0; i < n; ++i) {
                const TkvoRetConsultaNFSe& item = tipo.Lista.Items(i);
                auto r = std::make_unique<TconverterX>();
                r->Status = StatusGeral(tipo.Status);
                if (r->Status == "SUCESSO" && cancelada) {
                    std::string id = item.CodVerificacao;
                    if (id.empty()) {
                        TryGetXPathValue(xml, "//*[local-name()=\"idCancelamento\"]", id);
                        // An identifier taken from the answer loses its last six characters if it
                        // is longer than six: "1234567890" gives "1234", while "123456" stays
                        // whole. The length is counted in code points, not bytes.
                        if (rtl::CodePointLength(id) > 6) id = rtl::Copy(id, 1, static_cast<long long>(rtl::CodePointLength(id)) - 6);
                    }
                    r->NumeroNFSe = item.NumeroNFSe;
                    r->Situacao = "CANCELADA";
                    r->CodVerificacao = id;
                    // For a cancellation the date comes from the item's DataAutorizacao; its
                    // DataCancelamento isn't read in this branch.
                    r->DataCancelamento = FormatarDataUnica(item.DataAutorizacao, aCtx.Log);
                    // Only the invoice number fills the second half, so identifier 1234 and
                    // invoice 15 give "1234|15___".
                    r->ChaveCancelamento =
                        id + "|" + FormatarChaveCancelamento(item.NumeroNFSe, "", "", "", aCtx.Log);
                    // The key is written into the line first and the situation into the result, so
                    // one rewrite brings both columns in line with the record.
                    ReescreverLinha(linhas, i, [&](const std::string& l) {
                        return AtualizarSituacaoCsv(
                            FormatarChaveCancelamentoCsv(l, r->ChaveCancelamento,
                                                         aCtx.DelimitadorDoCampoCSV, aCtx.Log),
                            "CANCELADA", aCtx.DelimitadorDoCampoCSV, aCtx.Log);
                    });
                } else {
                    PreencherItem(*r, item, aCtx.Log);
                    r->XmlRps = GetXmlRps(aCtx, r->NumeroRps);
                    if (r->Status == "SUCESSO") {
                        // This query builds its key from the invoice number whatever the city's
                        // "ConsultarPorCodVerificacao" setting says.
                        r->ChaveCancelamento = ChaveCancelamento(aCtx, item, false) + sufixo;
                        ReescreverLinha(linhas, i, [&](const std::string& l) {
                            return FormatarChaveCancelamentoCsv(
                                l, r->ChaveCancelamento, aCtx.DelimitadorDoCampoCSV, aCtx.Log);
                        });
                    }
                }
                // Set after both branches because the cancellation branch doesn't call
                // PreencherItem.
                r->Tipo = item.Tipo;
                r->CSV = JuntarLinhas(linhas);
                aCtx.RetornoWS.Add(std::move(r));
            }
            return true;
        },
        [&](const std::string&) {
            if (!seguiu) ArmazenarCsvDoUltimo(aCtx);
        });
}

namespace {
// Shared by both single-invoice queries. The typed answer is itself the invoice, so there is
// always one record and the CSV is rewritten as one text, without splitting it into lines.
template <class TOps>
void ConversaoUmaNFSe(TkvoConversaoRetorno& aCtx, const std::string& aLinhaLog,
                      const std::string& aRetorno, bool aPorCodVerificacao, TOps aOps) {
    Conversao<TkvoRetConsultaNFSe>(
        aCtx, aLinhaLog, aRetorno, true, true, aOps,
        [&](const TkvoRetConsultaNFSe& tipo, const std::string& csv) {
            auto r = std::make_unique<TconverterX>();
            r->Status = StatusGeral(tipo.Status);
            PreencherItem(*r, tipo, aCtx.Log);
            r->XmlRps = GetXmlRps(aCtx, r->NumeroRps);
            r->CSV = csv;
            if (r->Status == "SUCESSO") {
                r->ChaveCancelamento = ChaveCancelamento(aCtx, tipo, aPorCodVerificacao);
                // The second assignment replaces the plain CSV only on success; other answers keep
                // the text without a key.
                r->CSV = FormatarChaveCancelamentoCsv(csv, r->ChaveCancelamento,
                                                      aCtx.DelimitadorDoCampoCSV, aCtx.Log);
            }
            r->Tipo = tipo.Tipo;
            aCtx.RetornoWS.Add(std::move(r));
            return true;
        },
        [&](const std::string&) { ArmazenarCsvDoUltimo(aCtx); });
}
}  // namespace

void ConverterRetornoConsultaNFSe(TkvoConversaoRetorno& aCtx, const std::string& aRetorno) {
    TkvoConverterX& conv = aCtx.Converter;
    // The city setting decides here whether the key starts with the verification code or the
    // invoice number.
    ConversaoUmaNFSe(aCtx, "Convertendo o retorno da Consulta de NFSe", aRetorno,
                     PorCodVerificacao(aCtx),
                     PassosConversor(conv, &TkvoConverterX::ConverterRetConsultarNFSe,
                                     &TkvoConverterX::ConverterRetConsultarNFSeTipo));
}

void ConverterRetornoConsultaNFSePorRps(TkvoConversaoRetorno& aCtx, const std::string& aRetorno) {
    TkvoConverterX& conv = aCtx.Converter;
    // The fixed false keeps the invoice number as the first part of the key for queries by RPS,
    // without reading the city setting.
    ConversaoUmaNFSe(aCtx, "Convertendo o retorno da Consulta de NFSe por RPS", aRetorno, false,
                     PassosConversor(conv, &TkvoConverterX::ConverterRetConsultarNFSePorRPS,
                                     &TkvoConverterX::ConverterRetConsultarNFSePorRpsTipo));
}

}  // namespace kvo
